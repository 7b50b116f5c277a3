// Downloads in a real window against loopback HTTPS pages: what the main
// frame asks to save lands in the user's download folder with its exact
// bytes under a free name, what a frame asks to save writes nothing, and a
// file that was there before is never touched.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <openssl/pem.h>
#include <webkit2/webkit2.h>

#include "gtk/download_gtk.hpp"
#include "gui_fixture.hpp"
#include "sash/glib_ptr.hpp"
#include "sash_test/ca.hpp"
#include "sash_test/temp_dir.hpp"

namespace sash::test {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    GCharPtr contents;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), out_ptr(contents), &length, nullptr))
        return {};
    return std::string(contents.get(), length);
}

// Every entry below a folder, as paths relative to it. WebKit may rename or
// remove its partial files while the folder is read: a pass that meets an
// entry that has just gone is read again, so that the listing is of one
// moment.
std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> names;
    for (int pass = 0; pass < 100; ++pass) {
        names.clear();
        std::error_code error;
        fs::recursive_directory_iterator entry(folder, error);
        const fs::recursive_directory_iterator end;
        while (!error && entry != end) {
            names.insert(entry->path().lexically_relative(folder).string());
            entry.increment(error);
        }
        if (!error || !fs::exists(folder))
            break;
    }
    return names;
}

// Bytes of every value, NUL included, so that any change would show.
std::string payload(char seed, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + static_cast<unsigned char>(seed)) % 256);
    return bytes;
}

const std::string report_bytes = payload('r', 300 * 1024);
const std::string marker_bytes = payload('m', 1024);

enum class Folder {
    Configured, // user-dirs.dirs names a download directory of its own
    Home,       // user-dirs.dirs names the home folder itself
    None,       // no user-dirs.dirs at all
};

// The user's folders are the test's own: HOME and XDG_CONFIG_HOME are set
// before anything asks GLib for them. CTest runs each case in a process of
// its own.
class Downloads : public testing::Test {
  protected:
    void prepare(Folder folder) {
        setenv("HOME", m_home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        fs::create_directories(m_home);
        if (folder == Folder::Configured)
            m_root.write_file("config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
        else if (folder == Folder::Home)
            m_root.write_file("config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n");
        m_folder = folder == Folder::Configured ? m_home / "Fetched" : m_home / "Downloads";

        auto gui = GuiApp::create();
        ASSERT_TRUE(gui) << gui.error();
        m_gui = std::move(gui).value();
        auto window = build_main_window(m_gui->app());
        ASSERT_TRUE(window) << window.error();
        m_window = window.value();
        ASSERT_TRUE(wait_until_loaded(*m_window));
        trust_the_test_certificate();
    }

    // The web view does not know the test authority: the loopback servers'
    // certificate is allowed for their host before any page is loaded.
    void trust_the_test_certificate() {
        BIO* bio = BIO_new(BIO_s_mem());
        ASSERT_TRUE(PEM_write_bio_X509(
            bio, sash_test::TestCa::global().leaf_certificate(sash_test::Certificate::Trusted)));
        char* data = nullptr;
        long size = BIO_get_mem_data(bio, &data);
        std::string pem(data, static_cast<std::size_t>(size));
        BIO_free(bio);
        GErrorPtr error;
        auto certificate =
            GRef<GTlsCertificate>::adopt(g_tls_certificate_new_from_pem(pem.c_str(), -1, out_ptr(error)));
        ASSERT_TRUE(certificate) << (error ? error->message : "");
        webkit_web_context_allow_tls_certificate_for_host(
            webkit_web_view_get_context(gtk_backend::web_view(*m_window)), certificate.get(), "127.0.0.1");
        ASSERT_TRUE(load(*m_window, m_site.url("/page")));
        ASSERT_EQ(webkit_web_view_get_uri(gtk_backend::web_view(*m_window)), m_site.url("/page"));
    }

    void TearDown() override {
        m_window.reset();
        m_gui.reset();
    }

    void navigate(const std::string& address) {
        webkit_web_view_load_uri(gtk_backend::web_view(*m_window), address.c_str());
    }

    // Waits until the folder holds exactly these files with these bytes,
    // and nothing half-done beside them.
    bool folder_holds(const std::map<std::string, std::string>& files) {
        return eventually_pumping([&] {
            if (listing(m_folder).size() != files.size())
                return false;
            for (const auto& [name, bytes] : files)
                if (read_file(m_folder / name) != bytes)
                    return false;
            return true;
        });
    }

    // Saves one more file from the main frame and waits for it: when it
    // has arrived alone, what the test did before wrote nothing.
    void expect_only_the_marker_arrives(const std::set<std::string>& home_before) {
        navigate(m_site.url("/marker"));
        EXPECT_TRUE(folder_holds({{"marker.bin", marker_bytes}}))
            << testing::PrintToString(listing(m_folder));
        auto home_after = listing(m_home);
        std::set<std::string> added;
        std::set_difference(home_after.begin(), home_after.end(), home_before.begin(), home_before.end(),
                            std::inserter(added, added.end()));
        auto folder_name = m_folder.filename().string();
        EXPECT_EQ(added, (std::set<std::string>{folder_name, folder_name + "/marker.bin"}));
    }

    sash_test::TempDir m_root{"sash-downloads"};
    fs::path m_home = m_root / "home";
    fs::path m_folder;

    // Attachments from two loopback origins: "report.bin" and "marker.bin"
    // whole, "/broken" cut short after part of its body, and pages with
    // frames that ask for attachments of the other origin.
    static sash_test::ServerOptions site(const std::string* other_origin) {
        sash_test::ServerOptions options;
        options.tls = sash_test::Tls::On;
        options.handler = [other_origin](const sash_test::Request& request, sash_test::Exchange& exchange) {
            auto path = request.path();
            auto attachment = [&](const std::string& name, const std::string& bytes) {
                exchange.respond(200,
                                 {{"Content-Type", "application/octet-stream"},
                                  {"Content-Disposition", "attachment; filename=\"" + name + "\""}},
                                 bytes);
            };
            if (path == "/report") {
                attachment("report.bin", report_bytes);
            } else if (path == "/marker") {
                attachment("marker.bin", marker_bytes);
            } else if (path == "/sneaky") {
                attachment("../../.profile", "sneaky");
            } else if (path == "/broken") {
                exchange.send_head(200, {{"Content-Type", "application/octet-stream"},
                                         {"Content-Disposition", "attachment; filename=\"report.bin\""},
                                         {"Content-Length", std::to_string(report_bytes.size())}});
                exchange.send_raw(report_bytes.substr(0, 64 * 1024));
                exchange.reset();
            } else if (path == "/frames" && other_origin) {
                const std::string& other = *other_origin;
                exchange.respond(
                    200, {{"Content-Type", "text/html"}},
                    "<!DOCTYPE html><iframe src=\"" + other +
                        "/report\"></iframe>"
                        "<iframe sandbox src=\"" +
                        other +
                        "/report\"></iframe>"
                        "<iframe src=\"data:text/html,<a download=x.bin href='data:application/"
                        "octet-stream,data'>x</a><script>document.querySelector('a').click()</script>\">"
                        "</iframe>"
                        "<iframe src=\"" +
                        other + "/blob-frame\"></iframe>");
            } else if (path == "/blob-frame") {
                exchange.respond(
                    200, {{"Content-Type", "text/html"}},
                    "<!DOCTYPE html><script>var a = document.createElement('a');"
                    "a.href = URL.createObjectURL(new Blob(['blob'], {type: "
                    "'application/octet-stream'}));"
                    "a.download = 'blob.bin'; document.body.appendChild(a); a.click();</script>");
            } else {
                exchange.respond(200, {{"Content-Type", "text/html"}}, "<!DOCTYPE html><p>" + path + "</p>");
            }
        };
        return options;
    }

    std::string m_other_origin;
    sash_test::TestServer m_other{site(nullptr)};
    sash_test::TestServer m_site{site(&m_other_origin)};
    std::unique_ptr<GuiApp> m_gui;
    std::shared_ptr<Window> m_window;
};

TEST_F(Downloads, AMainFrameAttachmentIsSavedWithItsExactBytes) {
    prepare(Folder::Configured);
    navigate(m_site.url("/report"));
    EXPECT_TRUE(folder_holds({{"report.bin", report_bytes}})) << testing::PrintToString(listing(m_folder));
    // The page the window showed stays.
    EXPECT_EQ(webkit_web_view_get_uri(gtk_backend::web_view(*m_window)), m_site.url("/page"));
}

TEST_F(Downloads, TheSameNameTwiceGivesTwoFilesAndKeepsTheOneThatWasThere) {
    prepare(Folder::Configured);
    fs::create_directories(m_folder);
    std::ofstream(m_folder / "report.bin", std::ios::binary) << "the user's own file";
    navigate(m_site.url("/report"));
    ASSERT_TRUE(folder_holds({{"report.bin", "the user's own file"}, {"report (1).bin", report_bytes}}))
        << testing::PrintToString(listing(m_folder));
    navigate(m_site.url("/report"));
    EXPECT_TRUE(folder_holds({{"report.bin", "the user's own file"},
                              {"report (1).bin", report_bytes},
                              {"report (2).bin", report_bytes}}))
        << testing::PrintToString(listing(m_folder));
}

TEST_F(Downloads, AttachmentsAskedForByFramesWriteNothing) {
    m_other_origin = m_other.origin();
    prepare(Folder::Configured);
    auto home_before = listing(m_home);
    ASSERT_TRUE(load(*m_window, m_site.url("/frames")));
    // Each frame has asked for its attachment once its document is there.
    ASSERT_TRUE(eventually_pumping([&] {
        auto requests = m_other.requests();
        return std::count_if(requests.begin(), requests.end(),
                             [](const auto& r) { return r.path() == "/report"; }) == 2 &&
               saw_path(m_other, "/blob-frame");
    }));
    drain_main_loop();
    expect_only_the_marker_arrives(home_before);
}

TEST_F(Downloads, WithoutADownloadFolderTheFileGoesToDownloadsInTheHomeFolder) {
    prepare(Folder::None);
    auto home_before = listing(m_home);
    ASSERT_FALSE(home_before.contains("Downloads"));
    expect_only_the_marker_arrives(home_before);
}

TEST_F(Downloads, ADownloadFolderThatIsTheHomeFolderMeansDownloads) {
    prepare(Folder::Home);
    auto home_before = listing(m_home);
    expect_only_the_marker_arrives(home_before);
}

// A name that reaches out of the folder, or would hide the file, becomes a
// plain name inside it (the name rules themselves are the table below).
TEST_F(Downloads, ASuggestedNameStaysInTheFolder) {
    prepare(Folder::Configured);
    navigate(m_site.url("/sneaky"));
    EXPECT_TRUE(folder_holds({{"profile", "sneaky"}})) << testing::PrintToString(listing(m_folder));
    EXPECT_FALSE(fs::exists(m_home / ".profile"));
}

// A download cut short leaves nothing of its own behind and takes nothing
// of the user's with it.
TEST_F(Downloads, AFailedDownloadRemovesOnlyItsOwnPartialFile) {
    prepare(Folder::Configured);
    fs::create_directories(m_folder);
    std::ofstream(m_folder / "report.bin", std::ios::binary) << "the user's own file";
    struct Outcome {
        bool failed = false;
    } outcome;
    auto on_started = +[](WebKitWebContext*, WebKitDownload* download, gpointer data) {
        g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer d) {
                             static_cast<Outcome*>(d)->failed = true;
                         }),
                         data);
    };
    auto* context = webkit_web_view_get_context(gtk_backend::web_view(*m_window));
    gulong handler = g_signal_connect(context, "download-started", G_CALLBACK(on_started), &outcome);
    navigate(m_site.url("/broken"));
    EXPECT_TRUE(eventually_pumping([&] { return outcome.failed; }));
    g_signal_handler_disconnect(context, handler);
    drain_main_loop();
    EXPECT_EQ(listing(m_folder), std::set<std::string>{"report.bin"});
    EXPECT_EQ(read_file(m_folder / "report.bin"), "the user's own file");
}

struct NameCase {
    const char* name;
    std::string suggested;
    std::string safe;
};

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name;
}

class SafeDownloadName : public testing::TestWithParam<NameCase> {};

TEST_P(SafeDownloadName, IsAPlainFileName) {
    EXPECT_EQ(gtk_backend::safe_download_name(GetParam().suggested), GetParam().safe);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SafeDownloadName,
    testing::Values(NameCase{"Plain", "report.pdf", "report.pdf"},
                    NameCase{"Separators", "a/b\\c.txt", "a_b_c.txt"},
                    NameCase{"LeadingDots", "..hidden", "hidden"}, NameCase{"ParentFolder", "..", "download"},
                    NameCase{"Empty", "", "download"}, NameCase{"OnlyBlanks", "  ", "download"},
                    NameCase{"ControlCharacters",
                             std::string("a\x01\n\x7F"
                                         "b\x1b.txt"),
                             "ab.txt"},
                    NameCase{"NulByte", std::string("a\0b.txt", 7), "ab.txt"},
                    NameCase{"Letters", "\u06af\u0632\u0627\u0631\u0634.pdf",
                             "\u06af\u0632\u0627\u0631\u0634.pdf"},
                    NameCase{"TooLong", std::string(300, 'a') + ".pdf", std::string(196, 'a') + ".pdf"}),
    [](const auto& info) { return std::string(info.param.name); });

struct NumberCase {
    const char* name;
    const char* file;
    unsigned number;
    const char* numbered;
};

void PrintTo(const NumberCase& c, std::ostream* out) {
    *out << c.name;
}

class NumberedName : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberedName, PutsTheNumberBeforeTheExtension) {
    EXPECT_EQ(gtk_backend::numbered_name(GetParam().file, GetParam().number), GetParam().numbered);
}

INSTANTIATE_TEST_SUITE_P(Names, NumberedName,
                         testing::Values(NumberCase{"First", "report.pdf", 0, "report.pdf"},
                                         NumberCase{"Second", "report.pdf", 1, "report (1).pdf"},
                                         NumberCase{"Tenth", "report.pdf", 10, "report (10).pdf"},
                                         NumberCase{"TwoDots", "data.tar.gz", 2, "data.tar (2).gz"},
                                         NumberCase{"NoExtension", "README", 1, "README (1)"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DispositionCase {
    const char* name;
    const char* header;
    bool attachment;
};

void PrintTo(const DispositionCase& c, std::ostream* out) {
    *out << c.name;
}

class Disposition : public testing::TestWithParam<DispositionCase> {};

TEST_P(Disposition, TellsAnAttachment) {
    EXPECT_EQ(gtk_backend::is_attachment(GetParam().header), GetParam().attachment);
}

INSTANTIATE_TEST_SUITE_P(Headers, Disposition,
                         testing::Values(DispositionCase{"Missing", nullptr, false},
                                         DispositionCase{"Inline", "inline", false},
                                         DispositionCase{"Bare", "attachment", true},
                                         DispositionCase{"WithName", "attachment; filename=\"a.bin\"", true},
                                         DispositionCase{"Capitals", "  ATTACHMENT ;filename=a", true},
                                         DispositionCase{"LongerWord", "attachments", false},
                                         DispositionCase{"Empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace sash::test
