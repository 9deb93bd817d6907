#include "gtk/page_relay_gtk.h"

namespace quillmere::platform {
namespace {

// Event names on the top document: calls go up as a string (a JSON array), replies come down
// as one. Strings pass between worlds; objects would not.
// The page side keeps the DOM functions it uses from the moment it starts, so a script of the
// page that replaces them later cannot intercept other calls' replies.
// WebKit runs the two worlds' start-up scripts in no fixed order: calls made before the relay
// listens wait for its "ready", which it sends when it starts and again when the entry asks.
constexpr const char* kPageEntry = R"js((function(){
if (window.top !== window || window.__QUILLMERE_IPC) return;
var doc = document, pending = {}, nextId = 1, ready = false, waiting = [];
var dispatch = EventTarget.prototype.dispatchEvent, listen = EventTarget.prototype.addEventListener;
var Custom = CustomEvent, Plain = Event, parse = JSON.parse, stringify = JSON.stringify;
function send(detail){ dispatch.call(doc, new Custom('quillmere-ipc-call', { detail: detail })); }
listen.call(doc, 'quillmere-ipc-ready', function(){
  if (ready) return;
  ready = true;
  var held = waiting; waiting = [];
  for (var i = 0; i < held.length; i++) send(held[i]);
});
listen.call(doc, 'quillmere-ipc-reply', function(event){
  var reply; try { reply = parse(String(event.detail)); } catch (e) { return; }
  var entry = pending[reply.id]; if (!entry) return; delete pending[reply.id];
  if (reply.ok) entry.resolve(reply.value); else entry.reject(reply.error);
});
function invoke(command, args){
  return new Promise(function(resolve, reject){
    var id = nextId++, text;
    try { text = stringify(args === undefined ? {} : args); } catch (e) { reject(String(e)); return; }
    pending[id] = { resolve: resolve, reject: reject };
    var detail = stringify([id, String(command), text === undefined ? '{}' : text]);
    if (ready) send(detail); else waiting[waiting.length] = detail;
  });
}
Object.defineProperty(window, '__QUILLMERE_IPC', { value: Object.freeze({ invoke: invoke }), enumerable: false, configurable: false, writable: false });
dispatch.call(doc, new Plain('quillmere-ipc-page'));
})();)js";

// Runs in the shell's world: the page's own scripts cannot see or change it.
constexpr const char* kRelay = R"js((function(){
if (window.top !== window) return;
var handler = window.webkit.messageHandlers.quillmere;
var bytes = new Uint8Array(16); crypto.getRandomValues(bytes);
var token = Array.prototype.map.call(bytes, function(b){ return ('0' + b.toString(16)).slice(-2); }).join('');
function post(message){
  message.token = token; message.origin = location.origin; message.url = location.href;
  return handler.postMessage(JSON.stringify(message));
}
post({ kind: 'hello' });
document.addEventListener('quillmere-ipc-call', function(event){
  var call; try { call = JSON.parse(String(event.detail)); } catch (e) { return; }
  if (!Array.isArray(call) || call.length !== 3) return;
  var id = Number(call[0]);
  function answer(text){
    document.dispatchEvent(new CustomEvent('quillmere-ipc-reply', { detail: text }));
  }
  post({ kind: 'call', command: String(call[1]), args: String(call[2]) }).then(function(text){
    var reply; try { reply = JSON.parse(String(text)); } catch (e) { reply = { ok: false, error: 'malformed reply' }; }
    reply.id = id; answer(JSON.stringify(reply));
  }, function(error){
    answer(JSON.stringify({ id: id, ok: false, error: String(error) }));
  });
});
function ready(){ document.dispatchEvent(new Event('quillmere-ipc-ready')); }
document.addEventListener('quillmere-ipc-page', ready);
ready();
})();)js";

std::string string_field(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

const char* page_entry_script()
{
    return kPageEntry;
}

const char* relay_script()
{
    return kRelay;
}

std::optional<RelayMessage> parse_relay_message(std::string_view json)
{
    const auto value = nlohmann::json::parse(json, nullptr, false);
    if (!value.is_object())
        return std::nullopt;
    RelayMessage message;
    const auto kind = string_field(value, "kind");
    if (kind == "hello")
        message.kind = RelayMessage::Kind::Hello;
    else if (kind != "call")
        return std::nullopt;
    message.token = string_field(value, "token");
    message.origin = string_field(value, "origin");
    message.url = string_field(value, "url");
    if (message.token.empty() || message.url.empty())
        return std::nullopt;
    if (message.kind == RelayMessage::Kind::Call) {
        message.command = string_field(value, "command");
        if (message.command.empty())
            return std::nullopt;
        auto args = nlohmann::json::parse(string_field(value, "args"), nullptr, false);
        // As the Qt channel does: arguments that are no JSON become none.
        message.args = args.is_discarded() ? nlohmann::json::object() : std::move(args);
    }
    return message;
}

std::string relay_reply(bool ok, const nlohmann::ordered_json& value, const std::string& error)
{
    nlohmann::ordered_json out{{"ok", ok}};
    if (ok)
        out["value"] = value;
    else
        out["error"] = error;
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace quillmere::platform
