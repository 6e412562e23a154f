#pragma once
// Owners of WebKitGTK's and JavaScriptCore's handles (see core/handle.hpp). The
// GObject ones (web contexts, JSC values and contexts) are platform/glib_handles.hpp's
// GObjectRef; these are WebKit's boxed types with reference counts of their own.

#include <webkit2/webkit2.h>

#include "core/handle.hpp"
#include "platform/glib_handles.hpp"

namespace orvex {

using UserScriptRef = ref_ptr<WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref>;
using ScriptMessageReplyRef =
    ref_ptr<WebKitScriptMessageReply, webkit_script_message_reply_ref, webkit_script_message_reply_unref>;
using ApplicationInfoRef = ref_ptr<WebKitApplicationInfo, webkit_application_info_ref, webkit_application_info_unref>;
using JscValueRef = GObjectRef<JSCValue>;
using JscContextRef = GObjectRef<JSCContext>;

}  // namespace orvex
