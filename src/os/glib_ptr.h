// Owners for GLib's kinds of objects: each kind is freed by the one
// function that frees it, named once here instead of in a deleter per file.
#pragma once

#include <gio/gio.h>

#include "base/owned_by.h"

// Kinds that GLib leaves out here (a toolkit's own lists and descriptions)
// take OwnedBy with their free function: OwnedBy<PangoAttrList, pango_attr_list_unref>.
namespace vm {

using GCharPtr = OwnedBy<gchar, g_free>;
using GStrvPtr = OwnedBy<gchar*, g_strfreev>;
using GErrorPtr = OwnedBy<GError, g_error_free>;
using GBytesPtr = OwnedBy<GBytes, g_bytes_unref>;
using GVariantPtr = OwnedBy<GVariant, g_variant_unref>;
using GKeyFilePtr = OwnedBy<GKeyFile, g_key_file_free>;
using GMainLoopPtr = OwnedBy<GMainLoop, g_main_loop_unref>;
using GMainContextPtr = OwnedBy<GMainContext, g_main_context_unref>;
using GSourcePtr = OwnedBy<GSource, g_source_unref>;
using GHashTablePtr = OwnedBy<GHashTable, g_hash_table_unref>;

// Any GObject (a GFile, a settings object, a widget held beyond its parent).
template <typename T>
using GObjectPtr = OwnedBy<T, g_object_unref>;

// A list of g_free'd strings, as file choosers and g_settings lists give.
inline void freeStringList(GSList* list) { g_slist_free_full(list, g_free); }
using GStringListPtr = OwnedBy<GSList, freeStringList>;

// Takes the GError a call left in its out-argument:
//   GError* raw = nullptr; call(&raw); GErrorPtr error(raw);
// or, without the raw pointer, through GErrorSlot:
//   GErrorSlot error; call(error.out()); if (error) ... error->message
class GErrorSlot {
 public:
  GError** out() { return &raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  const GError* operator->() const { return raw_; }
  const GError* get() const { return raw_; }
  ~GErrorSlot() {
    if (raw_) g_error_free(raw_);
  }
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;

 private:
  GError* raw_ = nullptr;
};

}  // namespace vm
