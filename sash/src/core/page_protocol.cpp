/*
 * Builds the two scripts that carry commands between a page and the native side, and reads and
 * answers their messages. The page API sends each command as a 'sash:invoke' event with a JSON
 * detail and keeps its promise under a numeric id. The bridge holds the invoke key and a random
 * per-page token, and posts each command with both to the 'sash' message handler.
 * read_page_message checks the key before anything else. reply_script calls the bridge's reply,
 * which checks the token and raises 'sash:reply' so the page API settles the promise.
 */
#include "core/page_protocol.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <sodium.h>

namespace sash::page_protocol {

namespace {

// The result is a quoted, escaped JSON string, which the scripts below also read as a JavaScript
// string literal.
std::string json_string(std::string_view text) {
    return boost::json::serialize(boost::json::string(text));
}

// Compares without stopping at the first difference, so the time taken says
// nothing about how much of a guessed key was right.
bool same_key(std::string_view a, std::string_view b) {
    // Unequal lengths fail before any byte is compared; only equal lengths go to sodium_memcmp.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Runs in the page's own world before any of the page's scripts, so it takes
// its own references to what it uses before the page can replace them.
constexpr std::string_view page_api_source = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__sash_internal')) return;
  var CustomEventType = window.CustomEvent;
  var PromiseType = window.Promise;
  var MapType = window.Map;
  var dispatch = window.dispatchEvent.bind(window);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var pending = new MapType();
  var listeners = new MapType();
  var nextId = 1;

  window.addEventListener('sash:reply', function (message) {
    if (typeof message.detail !== 'string') return;
    var reply;
    try { reply = parse(message.detail); } catch (_) { return; }
    var entry = pending.get(reply.id);
    if (!entry) return;
    pending.delete(reply.id);
    var value;
    try { value = parse(reply.value); } catch (error) { entry.reject(error); return; }
    if (reply.ok === true) entry.resolve(value); else entry.reject(value);
  });

  function invoke(name, args) {
    return new PromiseType(function (resolve, reject) {
      var id = nextId++;
      var detail;
      try {
        detail = stringify({ id: id, name: String(name), args: args === undefined ? {} : args });
      } catch (error) {
        reject(error);
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      dispatch(new CustomEventType('sash:invoke', { detail: detail }));
    });
  }

  // Listening is a command of the core's event facility like any other: a
  // handler is kept only once the native side has accepted it.
  function listen(event, handler) {
    if (typeof handler !== 'function')
      return PromiseType.reject(new TypeError('the handler must be a function'));
    var name = String(event);
    return invoke('plugin:event|listen', { event: name }).then(function (listenerId) {
      if (!listeners.has(name)) listeners.set(name, new MapType());
      listeners.get(name).set(listenerId, handler);
      return function unlisten() {
        var byId = listeners.get(name);
        if (byId) byId.delete(listenerId);
        return invoke('plugin:event|unlisten', { event: name, id: listenerId });
      };
    });
  }

  function event(name, payload) {
    var byId = listeners.get(name);
    if (!byId) return;
    byId.forEach(function (handler, listenerId) {
      try { handler({ event: name, id: listenerId, payload: payload }); } catch (error) { console.error(error); }
    });
  }

  Object.defineProperty(window, '__sash_internal', {
    value: Object.freeze({ invoke: invoke, listen: listen, event: event }),
    writable: false, configurable: false, enumerable: false
  });
})();
)JS";

// The key is spliced between head and tail as a JSON string, so the script reads var key =
// "<key>";.
constexpr std::string_view bridge_source_head = R"JS((function () {
  'use strict';
  var key = )JS";

// Without the 'sash' message handler the tail forwards no command and defines no reply function.
constexpr std::string_view bridge_source_tail = R"JS(;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.sash;
  if (!handler) return;
  var token = Array.prototype.join.call(crypto.getRandomValues(new Uint32Array(4)), '-');

  window.addEventListener('sash:invoke', function (request) {
    if (typeof request.detail !== 'string') return;
    var command;
    try { command = JSON.parse(request.detail); } catch (_) { return; }
    if (!command || typeof command !== 'object') return;
    handler.postMessage(JSON.stringify({
      key: key, token: token, id: command.id, name: command.name, args: command.args
    }));
  });

  Object.defineProperty(window, '__sash_bridge', {
    value: Object.freeze({
      reply: function (replyToken, id, ok, value) {
        if (replyToken !== token) return;
        window.dispatchEvent(new CustomEvent('sash:reply', {
          detail: JSON.stringify({ id: id, ok: ok, value: value })
        }));
      }
    }),
    writable: false, configurable: false, enumerable: false
  });
})();
)JS";

} // namespace

std::string page_api_script() {
    return std::string(page_api_source);
}

std::string bridge_script(std::string_view key) {
    std::string script(bridge_source_head);
    script += json_string(key);
    script += bridge_source_tail;
    return script;
}

// Order matters: a message must be JSON and carry the exact key before its other fields are read,
// and a wrong key is reported only by its length, never its contents.
std::variant<PageMessage, Dropped> read_page_message(std::string_view text, std::string_view expected_key) {
    boost::system::error_code error;
    auto parsed = boost::json::parse(text, error);
    if (error)
        return Dropped{DropReason::Malformed, "the message is not JSON"};
    // A message that is not an object counts as carrying no key.
    const auto* object = parsed.if_object();
    const auto* key = object ? object->if_contains("key") : nullptr;
    if (!key || !key->is_string())
        return Dropped{DropReason::WrongKey, "the message carries no key"};
    const auto& received = key->get_string();
    if (!same_key(std::string_view(received.data(), received.size()), expected_key))
        return Dropped{DropReason::WrongKey,
                       "received a key of " + std::to_string(received.size()) + " bytes"};

    PageMessage message;
    const auto* token = object->if_contains("token");
    const auto* id = object->if_contains("id");
    const auto* name = object->if_contains("name");
    // args may be absent; token, name and id may not.
    if (!token || !token->is_string() || !name || !name->is_string() || !id)
        return Dropped{DropReason::Malformed, "the message lacks its token, id or name"};
    // The id must fit a signed 64-bit integer: 7 or 2^63 − 1 is kept, while 2^63 or 1.5 drops the
    // message.
    if (id->is_int64())
        message.reply_to.id = id->get_int64();
    else if (id->is_uint64() && id->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
        message.reply_to.id = static_cast<std::int64_t>(id->get_uint64());
    else
        return Dropped{DropReason::Malformed, "the message's id is not an integer"};
    message.reply_to.token = std::string(token->get_string());
    message.name = std::string(name->get_string());
    const auto* args = object->if_contains("args");
    // A message without args gets an empty object, matching the page API, which sends {} for
    // undefined args.
    message.args = args ? *args : boost::json::value(boost::json::object());
    return message;
}

// value_json is sent as a string, not as code, and the page's reply listener parses it again, so
// text that is not JSON rejects the promise with the parse error. Example: value_json [1] arrives
// as the string "[1]" and resolves to [1].
std::string reply_script(const ReplyAddress& address, bool ok, std::string_view value_json) {
    return "window.__sash_bridge && window.__sash_bridge.reply(" + json_string(address.token) + "," +
           std::to_string(address.id) + "," + (ok ? "true" : "false") + "," + json_string(value_json) + ");";
}

} // namespace sash::page_protocol
