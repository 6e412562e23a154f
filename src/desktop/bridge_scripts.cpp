/*
 * Builds the JavaScript text that the native side injects or evaluates; nothing here runs a
 * script. A call starts at invoke in the page's world, which keeps its promise under a fresh id
 * and dispatches the call as JSON text. The bridge's world posts it to the native handler and
 * sends the reply back under the same id, which settles the promise. Events and channel frames go
 * one way: a delivery script calls emit or frame, which dispatch a DOM event and expect no answer.
 */
#include "desktop/bridge_scripts.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orvex {

namespace {

// Calls cross from the page's world to the bridge's world as DOM events: the two
// worlds share the document but no script objects. Details travel as JSON text.
constexpr std::string_view kPageWorld = R"js((() => {
  'use strict';
  const key = __KEY__;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const Custom = CustomEvent, stringify = JSON.stringify, parse = JSON.parse, Pending = Map;
  const pending = new Pending();
  let next = 1;
  listen.call(window, 'orvex:bridge-reply', (e) => {
    if (typeof e.detail !== 'string') return;
    let r;
    try { r = parse(e.detail); } catch (_) { return; }
    const call = pending.get(r.id);
    if (!call) return;
    pending.delete(r.id);
    if (r.reply && r.reply.ok === true) call.resolve(r.reply.value);
    else call.reject(r.reply ? r.reply.error : 'invalid reply');
  });
  const ipc = Object.freeze({
    key,
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = next++;
        let text;
        try {
          text = stringify({ id, key, cmd, args: args === undefined ? {} : args });
        } catch (error) {
          reject(error);
          return;
        }
        pending.set(id, { resolve, reject });
        dispatch.call(window, new Custom('orvex:bridge-call', { detail: text }));
      });
    },
    emit(event, payload) {
      dispatch.call(window, new Custom('orvex:event', { detail: { event, payload } }));
    },
    frame(id, index, payload) {
      dispatch.call(window, new Custom('orvex:frame', { detail: { id, index, payload } }));
    },
  });
  Object.defineProperty(window, '__ORVEX_IPC__', { value: ipc, writable: false, configurable: false, enumerable: false });
})();
)js";

// The id is not part of the posted message; the closure over call.id pairs the handler's promise
// with the waiting call. frame and url are read from this world's window, so fields of those names
// in the call have no effect. replyText is joined into the detail unparsed, so it has to be JSON
// already. A rejected post becomes an ok:false reply, so the page's promise still settles.
constexpr std::string_view kBridgeWorldScript = R"js((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.__HANDLER__;
  const answer = (id, replyText) => {
    window.dispatchEvent(new CustomEvent('orvex:bridge-reply', {
      detail: '{"id":' + JSON.stringify(id) + ',"reply":' + replyText + '}',
    }));
  };
  window.addEventListener('orvex:bridge-call', (e) => {
    if (typeof e.detail !== 'string') return;
    let call;
    try { call = JSON.parse(e.detail); } catch (_) { return; }
    if (call === null || typeof call !== 'object' || typeof call.id !== 'number') return;
    const message = JSON.stringify({
      key: String(call.key),
      cmd: String(call.cmd),
      args: call.args,
      frame: window === window.top ? 'main' : 'sub',
      url: window.location.href,
    });
    handler.postMessage(message).then(
      (reply) => answer(call.id, typeof reply === 'string' ? reply : '{"ok":false,"error":"invalid reply"}'),
      (error) => answer(call.id, JSON.stringify({ ok: false, error: String(error) })));
  });
})();
)js";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // Stepping by to.size() skips the text just put in, so a replacement that contains the
    // placeholder is not expanded again. from must not be empty: an empty search matches at every
    // position and the loop would not end.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

}  // namespace

std::string page_world_script(std::string_view key) {
    // dump supplies the quotes and escapes, so the placeholder stands bare in the template: the
    // key ab12 gives const key = "ab12";
    return replace_all(std::string(kPageWorld), "__KEY__", nlohmann::json(std::string(key)).dump());
}

std::string bridge_world_script() { return replace_all(std::string(kBridgeWorldScript), "__HANDLER__", kBridgeHandler); }

std::string event_delivery_script(std::string_view event_json, std::string_view payload_json) {
    // Both arguments become source text, so each must be a complete JSON value. The guard makes
    // this a no-op in a document that lacks the page script.
    return fmt::format("window.__ORVEX_IPC__ && window.__ORVEX_IPC__.emit({}, {});", event_json, payload_json);
}

std::string frame_delivery_script(std::uint64_t page_channel, std::uint64_t index, std::string_view payload_json) {
    // The numbers become JavaScript literals, exact up to 2^53: channel 7, index 0 and payload
    // {"a":1} end in frame(7, 0, {"a":1});
    return fmt::format("window.__ORVEX_IPC__ && window.__ORVEX_IPC__.frame({}, {}, {});", page_channel, index, payload_json);
}

}  // namespace orvex
