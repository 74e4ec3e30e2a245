// An owner for a C library's object that its one free function releases:
// OwnedBy<curl_slist, curl_slist_free_all>.
#pragma once

#include <memory>

namespace vm {

template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
template <typename T, auto Free>
using OwnedBy = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace vm
