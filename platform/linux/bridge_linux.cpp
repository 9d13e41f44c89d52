// The page side of the bridge and the pure helpers of the message path.
#include <nlohmann/json.hpp>

#include "platform/linux/shell_linux.h"

#include "core/src/account/web_url.h"
#include "core/src/base/json.h"

namespace talvoro::platform {

// Returns at once when window.__TALVORO__ exists or the page has no message handlers, so a second
// run installs nothing twice. invoke posts JSON text and expects the text built by reply_envelope
// back: ok true resolves the promise with value, ok false rejects it with value. An event's
// payload is parsed once per delivery, so its listeners share one object.
std::string_view bridge_script() {
  static constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.__TALVORO__ || !window.webkit || !window.webkit.messageHandlers) return;
  var commands = window.webkit.messageHandlers.talvoro;
  var windowOps = window.webkit.messageHandlers.talvoroWindow;
  var listeners = new Map();
  // Events sent to be kept while nobody listens: the last of each name, for
  // the first listener (the interface listens once it has rendered).
  var kept = new Map();
  function invoke(name, args) {
    var message;
    try {
      message = JSON.stringify({ name: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject('argumen perintah tidak bisa dikirim');
    }
    return commands.postMessage(message).then(function (text) {
      var reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.value;
    });
  }
  function listen(event, fn) {
    var key = String(event);
    var set = listeners.get(key);
    if (!set) { set = new Set(); listeners.set(key, set); }
    var entry = { fn: fn };
    set.add(entry);
    // After `listen` has returned, as every event comes.
    if (kept.has(key)) setTimeout(function () { handOver(key); });
    return function () { set.delete(entry); };
  }
  function deliver(set, payloadText) {
    var payload = JSON.parse(payloadText);
    Array.from(set).forEach(function (entry) {
      try { entry.fn(payload); } catch (e) { setTimeout(function () { throw e; }); }
    });
  }
  function handOver(key) {
    var set = listeners.get(key);
    if (!kept.has(key) || !set || set.size === 0) return;
    var payloadText = kept.get(key);
    kept.delete(key);
    deliver(set, payloadText);
  }
  function emit(event, payloadText, keep) {
    var set = listeners.get(event);
    if (!set || set.size === 0) {
      if (keep === true) kept.set(event, payloadText);
      return;
    }
    // A newer event of the name replaces one still kept.
    kept.delete(event);
    deliver(set, payloadText);
  }
  Object.defineProperty(window, '__TALVORO__', {
    value: Object.freeze({ invoke: invoke, listen: listen, __emit: emit }),
    writable: false, configurable: false, enumerable: false
  });
  // Title bars of undecorated windows: a press on an element marked
  // data-talvoro-drag-region (and not on a control inside it) moves the
  // window; a double press maximises or restores it.
  var controls = 'button, a, input, textarea, select, [contenteditable], [data-talvoro-no-drag]';
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    var region = e.target.closest('[data-talvoro-drag-region]');
    if (!region) return;
    var control = e.target.closest(controls);
    if (control && region.contains(control)) return;
    e.preventDefault();
    windowOps.postMessage(e.detail === 2 ? 'toggle_maximize' : 'drag');
  }, true);
})();)JS";
  // The view points at a string literal, which lives as long as the program, so callers may keep
  // it.
  return kScript;
}

namespace bridge_detail {

// Far deeper than any argument the interface sends; the JSON writer recurses
// once per level, so a message nested without bound would take the UI
// thread's stack.
constexpr std::size_t kMaxMessageDepth = 256;

// Turns the text posted by invoke into a name and the arguments as JSON text. The depth is
// measured on the raw text, so a message that is too deep is refused before a JSON tree is built.
// args may be of any JSON type: absent it becomes {}, while an explicit null stays null.
Result<ParsedCall> parse_command_message(std::string_view text) {
  if (nested_deeper_than(text, kMaxMessageDepth)) return fail("pesan perintah terlalu dalam");
  nlohmann::json msg = nlohmann::json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return fail("pesan perintah tidak sah");
  auto name = msg.find("name");
  if (name == msg.end() || !name->is_string()) return fail("pesan perintah tanpa nama");
  ParsedCall call;
  call.name = name->get<std::string>();
  auto args = msg.find("args");
  // The replace handler substitutes invalid UTF-8, where the default would throw.
  call.args_json = args == msg.end() ? "{}" : args->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return call;
}

// The value is spliced in as text, so it must be exactly one JSON value: unchecked, 1,"ok":true
// would add a second ok key to the envelope. A broken value becomes a well-formed failure that the
// page can still parse.
std::string reply_envelope(bool ok, std::string_view json) {
  if (!nlohmann::json::accept(json)) return R"({"ok":false,"value":"jawaban perintah tidak sah"})";
  std::string out = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)";
  out += json;
  out += '}';
  return out;
}

// Strips leading slashes only: //assets/app.js gives assets/app.js, while / and the empty path
// both end up empty and name the start page.
std::string page_path(std::string_view uri_path) {
  while (!uri_path.empty() && uri_path.front() == '/') uri_path.remove_prefix(1);
  if (uri_path.empty()) return "index.html";
  return std::string(uri_path);
}

bool is_app_uri(std::string_view uri) { return uri.starts_with("app://localhost/") || uri == "app://localhost"; }

// Joins scheme, host and, where parse_url reports one, the port; path and fragment are left out.
// An address that cannot be parsed or has no host, such as about:blank, gives the text null.
std::string page_origin(std::string_view uri) {
  const auto url = parse_url(uri);
  if (!url || !url->host || url->host->empty()) return "null";
  std::string out = url->scheme + "://" + *url->host;
  if (url->port) out += ":" + std::to_string(*url->port);
  return out;
}

}  // namespace bridge_detail
}  // namespace talvoro::platform
