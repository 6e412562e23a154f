#pragma once
// The native half of the page's bridge: calls from the page (checked, then run by
// the dispatcher, the event facility or the dialogs), and events and channel frames
// to the page. Every call is checked before anything runs; see acl.hpp.

#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

#include "core/dispatcher.hpp"
#include "core/events.hpp"
#include "desktop/acl.hpp"
#include "desktop/page_session.hpp"
#include "desktop/webkit_handles.hpp"

namespace orvex {

class App;
class Logger;

// The page's reply: {"ok":true,"value":…} or {"ok":false,"error":…}.
std::string bridge_reply_text(const Reply& reply);

// A random per-run key, 64 hexadecimal characters.
std::string make_invoke_key();

// One call as the bridge script posts it: {key, cmd, args, frame, url}.
struct BridgeCall {
    std::string cmd;
    std::string key;
    std::string frame;
    std::string url;
    nlohmann::ordered_json args;  // an empty object when absent or null
};
// Reads a message of the page. The error is the rejection the page gets: a text
// that is not JSON, nests too deep, or has no command name is "invalid bridge message".
std::expected<BridgeCall, std::string> parse_bridge_call(std::string_view message);

class Bridge final : public EventSink {
public:
    Bridge(Logger& log, ResolvedAcl acl, std::string run_key);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Calls are refused until the core is bound.
    void bind(App& app, const CommandTable& table);
    // Installs the scripts and the message handler into the window's web view.
    void attach(WebKitWebView* view, GtkWindow* window, std::string window_label);

    using NativeListener = std::function<void(const nlohmann::ordered_json& payload)>;
    void listen_native(std::string event, NativeListener listener);

    void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
    bool send_channel(std::uint64_t channel, const nlohmann::ordered_json& frame) override;

    const std::string& run_key() const { return run_key_; }

private:
    struct PendingReply;
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

    void handle_call(const std::string& message, std::shared_ptr<PendingReply> reply);
    void run_plugin_command(const std::string& cmd, const nlohmann::ordered_json& args, std::shared_ptr<PendingReply> reply);
    void finish(const std::shared_ptr<PendingReply>& reply, const Reply& result);
    void evaluate(const std::string& script);
    // Runs a channel frame's delivery and frees its room in the channel once the page ran it.
    void evaluate_frame(const std::string& script, std::uint64_t channel, std::size_t bytes);

    Logger& log_;
    const ResolvedAcl acl_;
    const std::string run_key_;
    App* app_ = nullptr;
    const CommandTable* table_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWindow* window_ = nullptr;
    std::string window_label_;
    PageSession session_;
    // Replies are made in a context of the bridge's own. The message's context is
    // WebKit's shared one, which WebKit drops once idle: a reference kept across a
    // long call would make the bridge the one to tear its machine down, and that
    // teardown faults inside JavaScriptCore.
    JscContextRef reply_context_;
    std::mutex native_m_;
    std::map<std::string, std::vector<NativeListener>, std::less<>> native_listeners_;
};

}  // namespace orvex
