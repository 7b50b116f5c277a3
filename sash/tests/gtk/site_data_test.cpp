// Site data that outlives the process: the test runs this same program twice
// as child processes on one pair of XDG directories, the first to receive a
// loopback server's cookies, the second to show which of them it still sends.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk/web_context_gtk.hpp"
#include "gui_fixture.hpp"
#include "sash/glib_ptr.hpp"
#include "sash_test/process.hpp"
#include "sash_test/temp_dir.hpp"

namespace sash::test {
namespace {

// The child reads both variables from its environment in main, and a set phase variable makes the
// process run a single phase instead of the test suite.
constexpr const char* phase_variable = "SASH_SITE_DATA_PHASE";
constexpr const char* address_variable = "SASH_SITE_DATA_ADDRESS";

// One phase in a child process. Answers a process exit status.
int run_phase(std::string_view phase, const char* address) {
    // Each failure gets its own exit code: 2 if the app cannot be created or no address was given,
    // 3 if the main window fails to build, load its first page or load the address, and 4 if the
    // receive phase never finds the session cookie.
    auto gui = GuiApp::create(Builder(), make_test_context(), SiteData::AsGiven);
    if (!gui || !address)
        return 2;
    auto window = build_main_window(gui.value()->app());
    if (!window || !wait_until_loaded(*window.value()) || !load(*window.value(), address))
        return 3;
    // The send phase needs only the load itself, because the server records the Cookie header that
    // came with the request.
    if (phase != "receive")
        return 0;

    // The cookie manager answers only after the network process has taken the
    // cookies in, and it writes them to its store as it takes them.
    struct Query {
        // The callback writes into this object on the stack, so it must stay alive until done is
        // set. eventually_pumping turns the main loop so that the callback can run.
        bool done = false;
        bool found = false;
    } query;
    auto* manager =
        webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(
            webkit_web_view_get_context(gtk_backend::web_view(*window.value()))));
    webkit_cookie_manager_get_cookies(
        manager, address, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* query = static_cast<Query*>(data);
            GList* cookies =
                webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
            // Only a cookie named session counts, and any other name is ignored here.
            for (GList* c = cookies; c; c = c->next)
                if (std::string_view(soup_cookie_get_name(static_cast<SoupCookie*>(c->data))) == "session")
                    query->found = true;
            // After finish, the list and each cookie in it belong to the caller, so both are
            // freed. A null list, for example after an error, skips the loop and frees nothing.
            g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            query->done = true;
        },
        &query);
    if (!eventually_pumping([&] { return query.done; }) || !query.found)
        return 4;
    return 0;
}

int run_child(const std::string& phase, const std::string& address, const std::filesystem::path& home,
              std::string& output) {
    sash_test::Launch launch;
    // /proc/self/exe starts this same test binary again. With the phase variable set, main sends
    // it straight into run_phase instead of gtest.
    launch.argv = {"/proc/self/exe"};
    launch.env = {{phase_variable, phase},
                  {address_variable, address},
                  {"XDG_DATA_HOME", (home / "data").string()},
                  {"XDG_CACHE_HOME", (home / "cache").string()}};
    // The captured output is passed back only so that a failed assertion can print it.
    launch.stdout_stream = sash_test::Launch::Stream::Captured;
    launch.stderr_stream = sash_test::Launch::Stream::Discarded;
    try {
        sash_test::Process child(std::move(launch));
        auto text = child.read_output(default_timeout);
        output = text.value_or("");
        auto status = child.wait_for_exit(default_timeout);
        // -1 covers a failed launch, a failed read, a failed wait and a negative status, so it
        // never matches the phase codes 0 to 4.
        if (!text || !status || *status < 0)
            return -1;
        return *status;
    } catch (const std::runtime_error&) {
        return -1;
    }
}

TEST(SiteData, CookieWithAnExpirySurvivesARestart) {
    sash_test::ServerOptions options;
    options.handler = [](const sash_test::Request& request, sash_test::Exchange& exchange) {
        sash_test::Headers headers = {{"Content-Type", "text/html"}};
        // Only /receive sets cookies. session carries a Max-Age of 86400 seconds (one day), so it
        // is persistent, while transient has no expiry.
        if (request.path() == "/receive")
            headers.insert(headers.end(), {{"Set-Cookie", "session=kept; Max-Age=86400; Path=/; HttpOnly"},
                                           {"Set-Cookie", "transient=gone; Path=/"}});
        exchange.respond(200, headers, "<!DOCTYPE html><html><body>" + request.path() + "</body></html>");
    };
    sash_test::TestServer server(std::move(options));
    sash_test::TempDir home_dir("sash-site-data");
    const auto& home = home_dir.path();

    std::string output;
    // ASSERT stops the test if the receive child fails, so the send child never runs against a
    // store that was never written.
    ASSERT_EQ(run_child("receive", server.origin() + "/receive", home, output), 0) << output;
    ASSERT_EQ(run_child("send", server.origin() + "/send", home, output), 0) << output;

    std::string cookies;
    // If several /send requests arrive, the last one's Cookie header is kept. A request without
    // the header gives an empty string, which fails the next check.
    for (const auto& request : server.requests())
        if (request.path() == "/send")
            cookies = request.header("Cookie").value_or("");
    EXPECT_NE(cookies.find("session=kept"), std::string::npos) << cookies;
    // A cookie without an expiry lasts only as long as the session did, which
    // shows that the second process really started afresh.
    EXPECT_EQ(cookies.find("transient"), std::string::npos) << cookies;
    // The cookie store is expected under the shared data directory, in a subdirectory named
    // org.sash.GuiTests.
    EXPECT_TRUE(std::filesystem::exists(home / "data" / "org.sash.GuiTests" / "cookies.sqlite"));
}

struct DirectoryCase {
    const char* name;
    std::string identifier;
    // accepted tells whether site_data_directories must succeed for this identifier.
    bool accepted;
};

// Test names carry the row's name; the row itself needs no other printing.
void PrintTo(const DirectoryCase& row, std::ostream* out) {
    *out << row.name;
}

class SiteDataDirectory : public testing::TestWithParam<DirectoryCase> {};

TEST_P(SiteDataDirectory, IsNamedByTheIdentifier) {
    Config config;
    config.identifier = GetParam().identifier;
    auto directories = gtk_backend::site_data_directories(config);
    // The rows reject an empty identifier, ".", ".." and one containing a slash, and accept a
    // plain reverse-domain name.
    ASSERT_EQ(directories.ok(), GetParam().accepted);
    if (!directories)
        return;
    EXPECT_EQ(std::filesystem::path(directories->data).filename(), GetParam().identifier);
    // Both directories must sit directly inside the user's XDG data and cache directories. Only
    // the data directory's own name is compared with the identifier.
    EXPECT_EQ(std::filesystem::path(directories->data).parent_path(), g_get_user_data_dir());
    EXPECT_EQ(std::filesystem::path(directories->cache).parent_path(), g_get_user_cache_dir());
}

INSTANTIATE_TEST_SUITE_P(Identifiers, SiteDataDirectory,
                         testing::Values(DirectoryCase{"Reverse", "example.velto.desktop", true},
                                         DirectoryCase{"Empty", "", false}, DirectoryCase{"Dot", ".", false},
                                         DirectoryCase{"DotDot", "..", false},
                                         DirectoryCase{"WithSlash", "../elsewhere", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace sash::test

int main(int argc, char** argv) {
    // In a child started by run_child, the value returned by run_phase becomes the exit status.
    // Without the variable, the binary runs the gtest suite.
    if (const char* phase = std::getenv(sash::test::phase_variable))
        return sash::test::run_phase(phase, std::getenv(sash::test::address_variable));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
