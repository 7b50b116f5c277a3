#pragma once
// The page-command protocol between a page and the native side: the page
// scripts, reading a message and the reply script. It holds no platform code;
// the backend only carries the texts.
//
// A script message handler is reachable from every frame, cross-origin frames
// included, and a message says nothing about who sent it. So the handler lives
// in an isolated script world that only the main frame's bridge script joins:
// no page script, in any frame, can reach it. The page talks to the bridge
// through DOM events whose details are strings (JavaScript objects do not
// cross between worlds), and the bridge adds the process's key, which the page
// never sees.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <boost/json/value.hpp>

namespace sash::page_protocol {

// The isolated world of the bridge and the name of the one message handler.
inline constexpr const char* bridge_world = "sash-bridge";
inline constexpr const char* handler_name = "sash";

// The page API in the page's own world: window.__sash_internal with invoke,
// listen and event.
std::string page_api_script();

// The bridge in the isolated world, carrying the key.
std::string bridge_script(std::string_view key);

// Where a reply goes: the document's bridge (so that a late reply cannot reach
// the document that followed it) and the page's number for the command.
struct ReplyAddress {
    std::string token;
    std::int64_t id = 0;
};

// A page command as the bridge forwarded it.
struct PageMessage {
    ReplyAddress reply_to;
    std::string name;
    boost::json::value args;
};

enum class DropReason { Malformed, WrongKey };

struct Dropped {
    DropReason reason;
    std::string detail; // for the diagnostic line; never holds the expected key
};

// Reads one message from the bridge and checks its key.
std::variant<PageMessage, Dropped> read_page_message(std::string_view text, std::string_view expected_key);

// The script, run in the bridge's world, that hands a reply to the page. Every
// value in it is JSON-encoded; the reply's own JSON travels as a string.
std::string reply_script(const ReplyAddress& address, bool ok, std::string_view value_json);

} // namespace sash::page_protocol
