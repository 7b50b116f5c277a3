// Page commands through the real messaging layer and the command gate: what
// a local document, a remote page, a cross-origin frame and a sender with a
// wrong key can reach, with a recording command hook and facility.

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/app_state.hpp"
#include "core/page_protocol.hpp"
#include "gui_fixture.hpp"
#include "sash/facilities/os.hpp"

namespace sash::test {
namespace {

// One call the invoke hook received: the command name, its arguments serialised to JSON text, the
// address of the sending document and the label of the sending window.
struct Call {
    std::string name;
    std::string args;
    std::string document;
    std::string window;
};

// Shared through a shared_ptr by the hook lambda, the recording facility and the fixture, with
// mutex guarding the lists. repliers holds the threads that answer "later", and TearDown joins
// them.
struct Recorder {
    std::mutex mutex;
    std::vector<Call> hook_calls;
    std::vector<std::string> facility_calls;
    std::vector<std::thread> repliers;

    // Returns a copy made under the lock, so a test can inspect the calls while replies may still
    // be arriving.
    std::vector<Call> hook() {
        std::lock_guard lock(mutex);
        return hook_calls;
    }
};

class RecordingFacility final : public Facility {
  public:
    explicit RecordingFacility(std::shared_ptr<Recorder> recorder) : m_recorder(std::move(recorder)) {}
    std::string_view name() const override { return "recorder"; }
    // Records the command name and resolves every call with "facility". In these tests the gate
    // refuses facility commands, so facility_calls is expected to stay empty.
    bool handle(const AppHandle&, Invoke& invoke) override {
        std::lock_guard lock(m_recorder->mutex);
        m_recorder->facility_calls.push_back(invoke.name);
        invoke.responder.resolve("facility");
        return true;
    }

  private:
    std::shared_ptr<Recorder> m_recorder;
};

Builder recording_builder(const std::shared_ptr<Recorder>& recorder) {
    Builder builder;
    builder.facility(std::make_unique<RecordingFacility>(recorder));
    builder.facility(std::make_unique<OsInfoFacility>());
    // Every command that reaches the hook is recorded first. Returning true means the hook
    // answered; returning false for any other name produces the "Command x not found" reply seen
    // in the UnknownProgramCommand row.
    builder.invoke_handler([recorder](const AppHandle&, Invoke& invoke) {
        std::lock_guard lock(recorder->mutex);
        recorder->hook_calls.push_back(
            Call{invoke.name, boost::json::serialize(invoke.args), invoke.document, invoke.window_label});
        if (invoke.name == "echo") {
            invoke.responder.resolve(invoke.args);
            return true;
        }
        if (invoke.name == "fail") {
            invoke.responder.reject("nope");
            return true;
        }
        if (invoke.name == "later") {
            // Replies from a thread of its own, as a background task would.
            recorder->repliers.emplace_back([responder = invoke.responder] { responder.resolve("done"); });
            return true;
        }
        return false;
    });
    return builder;
}

// Serialises a value to JSON text. invoke uses it to put names and arguments into script source
// with their quotes escaped.
std::string json(const boost::json::value& value) {
    return boost::json::serialize(value);
}

class PageCommandTest : public testing::Test {
  protected:
    // Each test builds its own application and a "main" window on the local document, and waits
    // for that document to load before the test body runs; a failed ASSERT here ends the test.
    void SetUp() override {
        auto gui = GuiApp::create(recording_builder(m_recorder), make_test_context());
        ASSERT_TRUE(gui) << gui.error();
        m_gui = std::move(gui).value();
        auto window = build_main_window(m_gui->app());
        ASSERT_TRUE(window) << window.error();
        m_window = window.value();
        ASSERT_TRUE(wait_until_loaded(*m_window));
    }

    void TearDown() override {
        // Joins the "later" replier threads so that none outlives the recorder or the application.
        for (auto& replier : m_recorder->repliers)
            replier.join();
    }

    // The reply as the page got it: {"ok": value} or {"err": value}.
    std::string invoke(std::string_view name, const boost::json::value& args = boost::json::object()) {
        // The command name is written as a JSON string literal, so names such as
        // "plugin:recorder|x" need no further escaping. invoke("echo", {"n":1}) gives
        // {"ok":{"n":1}}, and a rejection gives {"err":...}.
        auto reply = run_async_js(*m_window, "try { return { ok: await window.__sash_internal.invoke(" +
                                                 json(boost::json::string(name)) + ", " + json(args) +
                                                 ") }; } catch (error) { return { err: error }; }");
        // If the script itself fails, the returned text names that error, so a mismatching
        // EXPECT_EQ shows why.
        return reply ? json(*reply) : "script failed: " + reply.error();
    }

    // Created when the fixture is constructed, before SetUp passes it to recording_builder.
    std::shared_ptr<Recorder> m_recorder = std::make_shared<Recorder>();
    std::unique_ptr<GuiApp> m_gui;
    std::shared_ptr<Window> m_window;
};

// One row of a parameterised test: the command to send, the exact reply text the page should get,
// and whether the hook should see the command.
struct CommandCase {
    const char* name;
    std::string command;
    std::string reply;
    bool reaches_hook;
};

// Test names carry the row's name; the row itself needs no other printing.
void PrintTo(const CommandCase& row, std::ostream* out) {
    *out << row.name;
}

class LocalDocumentCommand : public PageCommandTest, public testing::WithParamInterface<CommandCase> {};

TEST_P(LocalDocumentCommand, GetsItsReply) {
    EXPECT_EQ(invoke(GetParam().command, {{"n", 1}}), GetParam().reply);
    auto calls = m_recorder->hook();
    // A program command reaches the hook even when it is unknown, while a facility command is
    // refused by the ACL before either the hook or the facility sees it.
    ASSERT_EQ(calls.size(), GetParam().reaches_hook ? 1u : 0u);
    EXPECT_TRUE(m_recorder->facility_calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, LocalDocumentCommand,
    testing::Values(CommandCase{"UnknownProgramCommand", "x", R"({"err":"Command x not found"})", true},
                    CommandCase{"HandledProgramCommand", "echo", R"({"ok":{"n":1}})", true},
                    CommandCase{"RejectedByTheHook", "fail", R"({"err":"nope"})", true},
                    CommandCase{"RepliedFromAnotherThread", "later", R"({"ok":"done"})", true},
                    CommandCase{"FacilityCommand", "plugin:recorder|x",
                                R"({"err":"Command plugin:recorder|x not allowed by ACL"})", false},
                    CommandCase{"FacilityWithoutCommandPart", "plugin:recorder",
                                R"({"err":"Command plugin:recorder not allowed by ACL"})", false},
                    CommandCase{"OsFacilityCommand", "plugin:os|platform",
                                R"({"err":"Command plugin:os|platform not allowed by ACL"})", false},
                    CommandCase{"ListenToEvents", "plugin:event|listen",
                                R"({"err":"Command plugin:event|listen not allowed by ACL"})", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The quotes and "</script>" in the argument come back unchanged. The hook reports the local
// document's address and the label the window was built with.
TEST_F(PageCommandTest, HookSeesTheSendingDocumentAndWindow) {
    ASSERT_EQ(invoke("echo", {{"text", "\"quoted\" </script>"}}),
              R"({"ok":{"text":"\"quoted\" </script>"}})");
    auto calls = m_recorder->hook();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "echo");
    EXPECT_EQ(calls[0].document, "sash://localhost/index.html");
    EXPECT_EQ(calls[0].window, "main");
}

TEST_F(PageCommandTest, ListeningToAPageEventIsRefused) {
    auto reply = run_async_js(*m_window, "try { await window.__sash_internal.listen('notifications-arrived', "
                                         "() => {}); return 'listening'; } catch (error) { return error; }");
    ASSERT_TRUE(reply) << reply.error();
    // A listen call is sent as the plugin:event|listen command, and the gate refuses it like any
    // other ungranted facility command.
    EXPECT_EQ(*reply, "Command plugin:event|listen not allowed by ACL");
}

class RemotePageCommand : public PageCommandTest, public testing::WithParamInterface<CommandCase> {};

// Once the window shows a loopback page, even echo is refused by the ACL, and neither the hook nor
// the facility sees anything.
TEST_P(RemotePageCommand, IsRefusedBeforeTheHook) {
    sash_test::TestServer server(html_pages());
    ASSERT_TRUE(load(*m_window, server.origin() + "/panel"));
    EXPECT_EQ(invoke(GetParam().command), GetParam().reply);
    EXPECT_TRUE(m_recorder->hook().empty());
    EXPECT_TRUE(m_recorder->facility_calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, RemotePageCommand,
    testing::Values(
        CommandCase{"UnknownProgramCommand", "x", R"({"err":"Command x not allowed by ACL"})", false},
        CommandCase{"HandledProgramCommand", "echo", R"({"err":"Command echo not allowed by ACL"})", false},
        CommandCase{"FacilityCommand", "plugin:recorder|x",
                    R"({"err":"Command plugin:recorder|x not allowed by ACL"})", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Collects what the process writes on its standard error while it lives.
class StderrCapture {
  public:
    // stderr is flushed before the redirect, so output buffered earlier still goes to the real
    // standard error. dup keeps the original descriptor so the destructor can restore it.
    StderrCapture() {
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        m_file = std::tmpfile();
        dup2(fileno(m_file), STDERR_FILENO);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        std::fclose(m_file);
    }
    // Flushes, then rewinds and reads the whole file, so each call returns everything captured so
    // far.
    std::string text() const {
        std::fflush(stderr);
        std::string all;
        char buffer[4096];
        std::rewind(m_file);
        while (auto n = std::fread(buffer, 1, sizeof(buffer), m_file))
            all.append(buffer, n);
        return all;
    }

  private:
    int m_saved = -1;
    std::FILE* m_file = nullptr;
};

TEST_F(PageCommandTest, WrongKeyGetsNoReplyOfAnyKind) {
    // The native side's expected key is replaced with a string of the same length made only of
    // 'f', so the two keys differ in content but not in length.
    auto& state = detail::state_of(m_gui->app());
    const std::string real_key = state.invoke_key;
    std::string diagnostics;
    {
        StderrCapture capture;
        // The page's bridge still carries the key it was given; the native
        // side now expects another.
        state.invoke_key = std::string(real_key.size(), 'f');
        // The promise callbacks set window.__first. The trailing 0 gives run_js a plain value to
        // return instead of the promise.
        ASSERT_TRUE(run_js(*m_window,
                           "window.__first = 'pending'; window.__sash_internal.invoke('echo', { n: 1 })"
                           ".then(() => { window.__first = 'resolved'; }, "
                           "() => { window.__first = 'rejected'; }); 0"));
        EXPECT_TRUE(eventually_pumping(
            [&] { return capture.text().find("wrong messaging key") != std::string::npos; }));
        diagnostics = capture.text();
        // The real key is restored before the capture ends, so later commands in this test are
        // accepted.
        state.invoke_key = real_key;
    }
    // A later command with the right key is answered; the first never is.
    EXPECT_EQ(invoke("echo", {{"n", 2}}), R"({"ok":{"n":2}})");
    // The first command's promise stays unresolved: the page got neither a reply nor a rejection,
    // and the hook saw only the second command.
    EXPECT_EQ(run_js(*m_window, "window.__first").value(), "pending");
    auto calls = m_recorder->hook();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, R"({"n":2})");

    // The refusal is logged as exactly one line, which contains neither the real key nor the
    // substituted one.
    EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << diagnostics;
    EXPECT_EQ(diagnostics.find(real_key), std::string::npos);
    EXPECT_EQ(diagnostics.find(std::string(real_key.size(), 'f')), std::string::npos);
}

TEST_F(PageCommandTest, PagesCannotReachTheHandlerOrTheKey) {
    // The page's own world has neither the handler nor anything that holds
    // the key; only the bridge's world has them.
    EXPECT_EQ(run_js(*m_window, "typeof window.webkit").value(), "undefined");
    // Lists every own property of window in the page's world as name=value text. A property whose
    // value cannot be read is listed by name alone, and the key must appear nowhere in that text.
    auto page_text = run_js(*m_window, "Object.getOwnPropertyNames(window).map(n => { try { return n + '=' + "
                                       "String(window[n]); } catch (e) { return n; } }).join('\\n')");
    ASSERT_TRUE(page_text);
    EXPECT_EQ(std::string(page_text->as_string()).find(detail::state_of(m_gui->app()).invoke_key),
              std::string::npos);
    // In the bridge's script world, by contrast, the message handler's postMessage is present.
    EXPECT_EQ(run_js(*m_window, "typeof window.webkit.messageHandlers.sash.postMessage",
                     page_protocol::bridge_world)
                  .value(),
              "function");
}

TEST_F(PageCommandTest, CrossOriginFrameCannotSend) {
    // The frame's script reports whether it can see the bridge, tries to invoke and dispatch a
    // sash:invoke event through its parent, dispatches one on its own window, and posts what it
    // found to the parent as a JSON string.
    sash_test::TestServer frames(html_pages([](const sash_test::Request&) {
        return std::string(R"HTML(<script>
            const results = {};
            const request = JSON.stringify({ id: 1, name: 'echo', args: { from: 'frame' } });
            results.webkit = typeof window.webkit;
            results.internal = typeof window.__sash_internal;
            try { parent.__sash_internal.invoke('echo', { from: 'frame' }); results.parentInvoke = 'called'; }
            catch (e) { results.parentInvoke = 'blocked'; }
            try { parent.dispatchEvent(new CustomEvent('sash:invoke', { detail: request })); results.parentEvent = 'sent'; }
            catch (e) { results.parentEvent = 'blocked'; }
            window.dispatchEvent(new CustomEvent('sash:invoke', { detail: request }));
            parent.postMessage(JSON.stringify(results), '*');
        </script>)HTML");
    }));
    std::string frame = frames.origin() + "/frame";
    // The main page stores the frame's message in window.__frame. The frame's address is written
    // as a JSON string literal.
    ASSERT_TRUE(run_js(*m_window, "window.addEventListener('message', (e) => { window.__frame = e.data; });"
                                  "const f = document.createElement('iframe'); f.src = " +
                                      json(boost::json::string(frame)) +
                                      "; document.body.appendChild(f); 0"));
    ASSERT_TRUE(eventually_pumping([&] {
        auto got = run_js(*m_window, "typeof window.__frame === 'string'");
        return got && *got == true;
    }));
    // Both attempts through parent threw, and the frame's own window has neither webkit nor
    // __sash_internal.
    auto results = boost::json::parse(std::string(run_js(*m_window, "window.__frame").value().as_string()));
    EXPECT_EQ(
        json(results),
        R"({"webkit":"undefined","internal":"undefined","parentInvoke":"blocked","parentEvent":"blocked"})");

    // The main frame's own command is answered, and it is the only one the
    // hook ever saw.
    EXPECT_EQ(invoke("echo", {{"from", "main"}}), R"({"ok":{"from":"main"}})");
    // The single recorded call proves that the frame's own sash:invoke event never reached the
    // hook.
    auto calls = m_recorder->hook();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, R"({"from":"main"})");
}

} // namespace
} // namespace sash::test
