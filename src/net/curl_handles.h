// Owners for libcurl's objects, for every file that drives libcurl itself.
#pragma once

#include <curl/curl.h>

#include <string>

#include "base/owned_by.h"

namespace vm {

using CurlEasy = OwnedBy<CURL, curl_easy_cleanup>;
using CurlSlist = OwnedBy<curl_slist, curl_slist_free_all>;
using CurlMime = OwnedBy<curl_mime, curl_mime_free>;

// curl_slist_append gives back a new head, or nullptr leaving the old list
// intact; the owner only moves to the new head on success.
inline bool appendTo(CurlSlist& list, const std::string& text) {
  curl_slist* head = curl_slist_append(list.get(), text.c_str());
  if (head == nullptr) return false;
  (void)list.release();
  list.reset(head);
  return true;
}

}  // namespace vm
