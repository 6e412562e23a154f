#include "desktop/bridge.hpp"

#include <dlfcn.h>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "app/app.hpp"
#include "compose/command_table.hpp"
#include "core/json_reader.hpp"
#include "core/log.hpp"
#include "desktop/asset_protocol.hpp"
#include "desktop/bridge_scripts.hpp"
#include "desktop/dialogs.hpp"
#include "desktop/ui_thread.hpp"
#include "desktop/webkit_handles.hpp"

namespace orvex {

using json = nlohmann::ordered_json;

namespace {

std::string js_json(const json& value) { return value.dump(-1, ' ', true, json::error_handler_t::replace); }

Reply rejected(std::string text) { return {false, json(std::move(text)).dump()}; }

// A JavaScript context for the bridge's own use that no inspector can see. Under a
// remote inspector (WebDriver drives the window through one) every new context is an
// inspection target by default, listed and served by the inspector's own thread; WebKit
// keeps its own internal contexts out of that list, and so does the bridge. The switch
// is exported by JavaScriptCore without a public header, so it is looked up, and a
// library without it gives a context like any other.
JSCContext* new_uninspectable_context() {
    using Getter = bool (*)();
    using Setter = void (*)(bool);
    auto get = reinterpret_cast<Getter>(dlsym(RTLD_DEFAULT, "JSRemoteInspectorGetInspectionEnabledByDefault"));
    auto set = reinterpret_cast<Setter>(dlsym(RTLD_DEFAULT, "JSRemoteInspectorSetInspectionEnabledByDefault"));
    if (!get || !set) return jsc_context_new();
    const bool before = get();
    set(false);
    JSCContext* context = jsc_context_new();
    set(before);
    return context;
}

}  // namespace

// One reply owed to the page: answered once, on the UI thread, and only while the
// document that asked is still the one in the window.
struct Bridge::PendingReply {
    PendingReply(WebKitScriptMessageReply* r, std::uint64_t g) : reply(r), generation(g) {}

    WebKitScriptMessageReply* const reply;
    const std::uint64_t generation;
    // Our reference. The worker's copy can outlive the UI thread's, so the last one may
    // drop on a worker; it is let go on the UI thread, where WebKit's objects live.
    UiThreadRelease release{[r = ScriptMessageReplyRef::share(reply)]() mutable { r.reset(); }};
};

std::string bridge_reply_text(const Reply& reply) {
    return (reply.ok ? std::string("{\"ok\":true,\"value\":") : std::string("{\"ok\":false,\"error\":")) + reply.payload + "}";
}

std::string make_invoke_key() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the invoke key");
    std::string key;
    for (unsigned char b : bytes) key += fmt::format("{:02x}", b);
    return key;
}

std::expected<BridgeCall, std::string> parse_bridge_call(std::string_view message) {
    const std::string invalid = "invalid bridge message";
    auto parsed = parse_json_bounded(message);
    if (!parsed || !parsed->is_object()) return std::unexpected(invalid);
    json& call = *parsed;
    auto cmd = call.find("cmd");
    if (cmd == call.end() || !cmd->is_string()) return std::unexpected(invalid);
    auto text_of = [&](const char* key) {
        auto it = call.find(key);
        return it != call.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    BridgeCall out{cmd->get<std::string>(), text_of("key"), text_of("frame"), text_of("url"), json::object()};
    if (auto args = call.find("args"); args != call.end() && !args->is_null()) out.args = std::move(*args);
    return out;
}

Bridge::Bridge(Logger& log, ResolvedAcl acl, std::string run_key)
    : log_(log), acl_(std::move(acl)), run_key_(std::move(run_key)) {}

void Bridge::bind(App& app, const CommandTable& table) {
    app_ = &app;
    table_ = &table;
}

void Bridge::attach(WebKitWebView* view, GtkWindow* window, std::string window_label) {
    view_ = view;
    window_ = window;
    reply_context_.reset(new_uninspectable_context());
    window_label_ = std::move(window_label);
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    const std::string allow = std::string(kAppOrigin) + "/*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};

    const std::string page_script = page_world_script(run_key_);
    UserScriptRef page(webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));
    webkit_user_content_manager_add_script(manager, page.get());

    // The handler lives in a world of its own: page scripts and other frames cannot post to it.
    const std::string bridge_script = bridge_world_script();
    UserScriptRef bridge(webkit_user_script_new_for_world(bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld,
                                                          allow_list, nullptr));
    webkit_user_content_manager_add_script(manager, bridge.get());

    g_signal_connect(manager, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                     G_CALLBACK(&Bridge::on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandler, kBridgeWorld);
    g_signal_connect(view, "load-changed", G_CALLBACK(&Bridge::on_load_changed), this);
}

void Bridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Bridge*>(self)->session_.new_document();
}

gboolean Bridge::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer self) {
    auto* bridge = static_cast<Bridge*>(self);
    auto pending = std::make_shared<PendingReply>(reply, bridge->session_.generation());
    std::string text;
    if (jsc_value_is_string(value)) {
        GlibString s(jsc_value_to_string(value));
        if (s) text = s.get();
    }
    bridge->handle_call(text, std::move(pending));
    return TRUE;
}

void Bridge::finish(const std::shared_ptr<PendingReply>& reply, const Reply& result) {
    post_to_ui([this, reply, text = bridge_reply_text(result)] {
        // A reply to a document that is gone is dropped.
        if (reply->generation != session_.generation()) return;
        JscValueRef value(jsc_value_new_string(reply_context_.get(), text.c_str()));
        webkit_script_message_reply_return_value(reply->reply, value.get());
    });
}

void Bridge::handle_call(const std::string& message, std::shared_ptr<PendingReply> reply) {
    auto call = parse_bridge_call(message);
    if (!call) {
        finish(reply, rejected(call.error()));
        return;
    }
    const std::string& cmd = call->cmd;
    CallSource source{call->key, window_label_, call->frame == "main", document_origin(call->url)};
    if (auto refusal = check_call(acl_, run_key_, kAppOrigin, source, cmd)) {
        // The name is the page's text: quoted, so it cannot forge a log line.
        log_.warn(log_target("bridge"), fmt::format("refused {}: {}", js_json(cmd), refusal_reason(*refusal)));
        finish(reply, rejected(acl_refusal_text(cmd)));
        return;
    }
    json args = std::move(call->args);
    if (cmd.starts_with("plugin:")) {
        run_plugin_command(cmd, args, std::move(reply));
        return;
    }
    if (!app_ || !table_) {
        finish(reply, rejected("the application is still starting"));
        return;
    }
    session_.map_channels(args);
    bool known = invoke_handler(*app_, *table_, cmd, std::move(args), [this, reply](Reply r) { finish(reply, r); });
    if (!known) finish(reply, rejected(unknown_command_text(cmd)));
}

void Bridge::run_plugin_command(const std::string& cmd, const json& args, std::shared_ptr<PendingReply> reply) {
    if (cmd == "plugin:event|listen") {
        if (!args.is_object() || !args.contains("event") || !args["event"].is_string() || args["event"].get<std::string>().empty()) {
            finish(reply, rejected("plugin:event|listen: expected an event name"));
            return;
        }
        auto id = session_.listen(args["event"].get<std::string>());
        finish(reply, {true, json(id).dump()});
    } else if (cmd == "plugin:event|unlisten") {
        if (args.is_object() && args.contains("eventId") && args["eventId"].is_number_unsigned())
            session_.unlisten(args["eventId"].get<std::uint64_t>());
        finish(reply, {true, "null"});
    } else if (cmd == "plugin:dialog|open") {
        auto options = read_open_options(args);
        if (!options) return finish(reply, rejected(options.error()));
        show_open_dialog(window_, *options, [this, reply](json chosen) { finish(reply, {true, js_json(chosen)}); });
    } else if (cmd == "plugin:dialog|save") {
        auto options = read_save_options(args);
        if (!options) return finish(reply, rejected(options.error()));
        show_save_dialog(window_, *options, [this, reply](json chosen) { finish(reply, {true, js_json(chosen)}); });
    } else {
        finish(reply, rejected(unknown_command_text(cmd)));
    }
}

void Bridge::listen_native(std::string event, NativeListener listener) {
    std::lock_guard l(native_m_);
    native_listeners_[std::move(event)].push_back(std::move(listener));
}

void Bridge::evaluate(const std::string& script) {
    if (!view_) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void Bridge::emit(const std::string& event, const json& payload) {
    post_to_ui([this, event, payload] {
        std::vector<NativeListener> native;
        {
            std::lock_guard l(native_m_);
            if (auto it = native_listeners_.find(event); it != native_listeners_.end()) native = it->second;
        }
        for (const auto& listener : native) listener(payload);
        if (session_.has_listener(event)) evaluate(event_delivery_script(js_json(event), js_json(payload)));
    });
}

bool Bridge::send_channel(std::uint64_t channel, const json& frame) {
    std::string text = js_json(frame);
    const std::size_t bytes = text.size();
    // The index is taken here, in send order; the page puts frames back in that order.
    // A sender waits here while the page holds its channel's share of frames.
    const bool on_ui_thread = g_main_context_is_owner(g_main_context_default());
    auto target = session_.next_frame(channel, bytes, /*may_wait=*/!on_ui_thread);
    if (!target) {
        if (target.error() == PageSession::FrameRefusal::PageStalled)
            log_.warn(log_target("bridge"), fmt::format("the page took no frame of channel {} in time; ending its stream", channel));
        return false;
    }
    post_to_ui([this, channel, bytes, target = *target, text = std::move(text)] {
        if (target.generation != session_.generation()) return;  // the channel went with its document
        evaluate_frame(frame_delivery_script(target.page_channel, target.index, text), channel, bytes);
    });
    return true;
}

void Bridge::evaluate_frame(const std::string& script, std::uint64_t channel, std::size_t bytes) {
    if (!view_) {
        session_.frame_taken(channel, bytes);
        return;
    }
    // The frame is in flight until the page has run its delivery.
    struct Delivery {
        Bridge* bridge;
        std::uint64_t channel;
        std::size_t bytes;
    };
    auto* delivery = new Delivery{this, channel, bytes};
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Delivery> done(static_cast<Delivery*>(data));
            ErrorHandle error;
            JscValueRef value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, out_param(error)));
            // Run or failed (the page went away meanwhile): either way it is no longer in flight.
            done->bridge->session_.frame_taken(done->channel, done->bytes);
        },
        delivery);
}

}  // namespace orvex
