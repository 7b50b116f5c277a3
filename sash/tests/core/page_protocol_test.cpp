// The messaging layer's own logic, without a display: reading what the bridge
// sends, and the scripts run in a real JavaScript engine (JavaScriptCore) to
// show that keys, tokens and replies cross as data, never as code.

#include <string>
#include <variant>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include "core/page_protocol.hpp"
#include "sash/glib_ptr.hpp"

namespace sash::page_protocol {
namespace {

constexpr std::string_view key = "0123456789abcdef0123456789abcdef";

struct DropCase {
    const char* name;
    std::string text;
    DropReason reason;
};

// Test names carry the row's name; the row itself needs no other printing.
void PrintTo(const DropCase& row, std::ostream* out) {
    *out << row.name;
}

class DroppedMessage : public testing::TestWithParam<DropCase> {};

TEST_P(DroppedMessage, IsDroppedWithoutShowingTheExpectedKey) {
    auto read = read_page_message(GetParam().text, key);
    ASSERT_TRUE(std::holds_alternative<Dropped>(read));
    const auto& dropped = std::get<Dropped>(read);
    EXPECT_EQ(dropped.reason, GetParam().reason);
    EXPECT_EQ(dropped.detail.find(key), std::string::npos);
}

const std::string good_tail = R"(,"token":"t","id":1,"name":"x","args":{}})";

INSTANTIATE_TEST_SUITE_P(
    Messages, DroppedMessage,
    testing::Values(DropCase{"NotJson", "{key", DropReason::Malformed},
                    DropCase{"NotAnObject", "[1,2]", DropReason::WrongKey},
                    DropCase{"NoKey", R"({"token":"t","id":1,"name":"x"})", DropReason::WrongKey},
                    DropCase{"KeyIsANumber", R"({"key":12)" + good_tail, DropReason::WrongKey},
                    DropCase{"WrongKey", R"({"key":"0123456789abcdef0123456789abcdee")" + good_tail,
                             DropReason::WrongKey},
                    DropCase{"KeyPrefix", R"({"key":"0123456789abcdef")" + good_tail, DropReason::WrongKey},
                    DropCase{"KeyWithSuffix", R"({"key":"0123456789abcdef0123456789abcdef0")" + good_tail,
                             DropReason::WrongKey},
                    DropCase{"EmptyKey", R"({"key":"")" + good_tail, DropReason::WrongKey},
                    DropCase{"NoName", R"({"key":"0123456789abcdef0123456789abcdef","token":"t","id":1})",
                             DropReason::Malformed},
                    DropCase{"NoToken", R"({"key":"0123456789abcdef0123456789abcdef","id":1,"name":"x"})",
                             DropReason::Malformed},
                    DropCase{"FractionalId",
                             R"({"key":"0123456789abcdef0123456789abcdef","token":"t","id":1.5,"name":"x"})",
                             DropReason::Malformed},
                    DropCase{"TextId",
                             R"({"key":"0123456789abcdef0123456789abcdef","token":"t","id":"1","name":"x"})",
                             DropReason::Malformed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageMessage, CarriesNameArgumentsAndReplyAddress) {
    auto read = read_page_message(
        R"({"key":"0123456789abcdef0123456789abcdef","token":"tok","id":42,"name":"check_for_updates","args":{"a":[1]}})",
        key);
    ASSERT_TRUE(std::holds_alternative<PageMessage>(read));
    const auto& message = std::get<PageMessage>(read);
    EXPECT_EQ(message.name, "check_for_updates");
    EXPECT_EQ(message.reply_to.token, "tok");
    EXPECT_EQ(message.reply_to.id, 42);
    EXPECT_EQ(boost::json::serialize(message.args), R"({"a":[1]})");
}

TEST(PageMessage, MissingArgumentsAreAnEmptyObject) {
    auto read =
        read_page_message(R"({"key":"0123456789abcdef0123456789abcdef","token":"t","id":1,"name":"x"})", key);
    ASSERT_TRUE(std::holds_alternative<PageMessage>(read));
    EXPECT_TRUE(std::get<PageMessage>(read).args.is_object());
}

// A JavaScript engine with a stand-in for the page's window object.
class Engine : public testing::Test {
  protected:
    void SetUp() override {
        m_context = GRef<JSCContext>::adopt(jsc_context_new());
        evaluate(R"JS(
          var listeners = {};
          var sent = [];
          var dispatched = [];
          var window = {
            webkit: { messageHandlers: { sash: { postMessage: function (m) { sent.push(m); } } } },
            addEventListener: function (name, f) { listeners[name] = f; },
            dispatchEvent: function (e) { dispatched.push(e); }
          };
          function CustomEvent(type, init) { this.type = type; this.detail = init.detail; }
          var crypto = { getRandomValues: function (a) { for (var i = 0; i < a.length; i++) a[i] = 7; return a; } };
        )JS");
    }

    std::string evaluate(const std::string& code) {
        auto value = GRef<JSCValue>::adopt(jsc_context_evaluate(m_context.get(), code.c_str(), -1));
        if (JSCException* exception = jsc_context_get_exception(m_context.get())) {
            ADD_FAILURE() << "script failed: " << jsc_exception_get_message(exception);
            jsc_context_clear_exception(m_context.get());
            return {};
        }
        GCharPtr json(jsc_value_to_json(value.get(), 0));
        return json ? json.get() : "";
    }

    GRef<JSCContext> m_context;
};

// Texts that would break out of a script if pasted into it as code.
const std::string hostile = "\"');}); globalThis.pwned = true; //\\ \u2028</script>\n\x01";

TEST_F(Engine, BridgeSendsItsKeyAndThePageRequestAsData) {
    std::string odd_key = hostile + std::string(key);
    evaluate(bridge_script(odd_key));
    evaluate(
        R"JS(listeners['sash:invoke']({ detail: JSON.stringify({ id: 3, name: 'x', args: { q: 1 } }) }))JS");
    auto sent = boost::json::parse(evaluate("sent"));
    ASSERT_EQ(sent.as_array().size(), 1u);
    std::string text(sent.as_array()[0].as_string());
    auto read = read_page_message(text, odd_key);
    ASSERT_TRUE(std::holds_alternative<PageMessage>(read));
    EXPECT_EQ(std::get<PageMessage>(read).name, "x");
    EXPECT_EQ(std::get<PageMessage>(read).reply_to.id, 3);
    EXPECT_EQ(evaluate("typeof globalThis.pwned"), "\"undefined\"");
}

TEST_F(Engine, BridgeIgnoresRequestsThatAreNotText) {
    evaluate(bridge_script(key));
    evaluate(R"JS(listeners['sash:invoke']({ detail: { id: 1, name: 'x' } }))JS");
    evaluate(R"JS(listeners['sash:invoke']({ detail: 'not json' }))JS");
    EXPECT_EQ(evaluate("sent.length"), "0");
}

TEST_F(Engine, ReplyReachesThePageUnchangedAndOnlyForItsOwnBridge) {
    evaluate(bridge_script(key));
    evaluate(R"JS(listeners['sash:invoke']({ detail: JSON.stringify({ id: 9, name: 'x' }) }))JS");
    auto sent = boost::json::parse(evaluate("sent[0]").empty() ? "\"\"" : evaluate("sent[0]"));
    auto read = read_page_message(std::string(sent.as_string()), key);
    ASSERT_TRUE(std::holds_alternative<PageMessage>(read));
    auto address = std::get<PageMessage>(read).reply_to;

    std::string value_json = boost::json::serialize(boost::json::value(hostile));
    evaluate(reply_script(address, false, value_json));
    evaluate(reply_script(ReplyAddress{address.token + "x", address.id}, true, "1"));
    auto dispatched =
        boost::json::parse(evaluate("dispatched.map(function (e) { return [e.type, e.detail]; })"));
    ASSERT_EQ(dispatched.as_array().size(), 1u);
    EXPECT_EQ(dispatched.as_array()[0].as_array()[0].as_string(), "sash:reply");
    auto detail = boost::json::parse(dispatched.as_array()[0].as_array()[1].as_string());
    EXPECT_EQ(detail.at("id").as_int64(), 9);
    EXPECT_EQ(detail.at("ok").as_bool(), false);
    EXPECT_EQ(boost::json::parse(detail.at("value").as_string()).as_string(), hostile);
    EXPECT_EQ(evaluate("typeof globalThis.pwned"), "\"undefined\"");
}

} // namespace
} // namespace sash::page_protocol
