#pragma once
// Owners of GLib's handles (see core/handle.hpp): GObject and its kin, GError,
// GVariant, counted and freed GLib types, and texts GLib allocated.

#include <glib-object.h>
#include <glib.h>

#include "core/handle.hpp"

namespace orvex {

// Any GObject (GtkWidget, GDBusConnection, GdkPixbuf, JSCValue, ...).
template <class T>
using GObjectRef = ref_ptr<T, g_object_ref, g_object_unref>;

using ErrorHandle = handle<GError, g_error_free>;
using VariantRef = ref_ptr<GVariant, g_variant_ref, g_variant_unref>;
using BytesRef = ref_ptr<GBytes, g_bytes_ref, g_bytes_unref>;
using HashTableRef = ref_ptr<GHashTable, g_hash_table_ref, g_hash_table_unref>;
using KeyFileRef = ref_ptr<GKeyFile, g_key_file_ref, g_key_file_unref>;
// A text GLib allocated, released with g_free.
using GlibString = handle<gchar, g_free>;
// A NULL-ended array of such texts, released with g_strfreev.
using GlibStrings = handle<gchar*, g_strfreev>;

inline void free_string_list(GSList* list) { g_slist_free_full(list, g_free); }
// A list of such texts (what a file chooser returns), released with its texts.
using GlibStringList = handle<GSList, free_string_list>;

}  // namespace orvex
