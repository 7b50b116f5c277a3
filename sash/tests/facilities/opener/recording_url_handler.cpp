#include "recording_url_handler.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <glib.h>

namespace sash::testing {

RecordingUrlHandler::RecordingUrlHandler() : m_root("sash-url-handler"), m_record_file(m_root / "records") {
    // Each address ends with a NUL byte, which no address can hold, so
    // blanks and line feeds inside one are kept exactly.
    auto script = m_root.write_file("record.sh",
                                    "#!/bin/sh\nprintf '%s\\0' \"$1\" >> '" + m_record_file.string() + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);

    m_root.write_file(
        "data/applications/sash-test-recorder.desktop",
        "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.string() +
            " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
            "x-scheme-handler/tel;\nNoDisplay=true\n");
    m_root.write_file("config/mimeapps.list", "[Default Applications]\n"
                                              "x-scheme-handler/http=sash-test-recorder.desktop\n"
                                              "x-scheme-handler/https=sash-test-recorder.desktop\n"
                                              "x-scheme-handler/mailto=sash-test-recorder.desktop\n"
                                              "x-scheme-handler/tel=sash-test-recorder.desktop\n");

    // The handler's entry goes into a data directory of its own, put first,
    // so that tests are free to point XDG_DATA_HOME elsewhere for site data;
    // the configuration home holds the choice of default handlers.
    const char* system_dirs = std::getenv("XDG_DATA_DIRS");
    std::string data_dirs = (m_root / "data").string() + ":" +
                            (system_dirs && *system_dirs ? system_dirs : "/usr/local/share/:/usr/share/");
    setenv("XDG_DATA_DIRS", data_dirs.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
}

RecordingUrlHandler& RecordingUrlHandler::instance() {
    static RecordingUrlHandler handler;
    return handler;
}

void RecordingUrlHandler::clear() const {
    std::error_code ignored;
    std::filesystem::remove(m_record_file, ignored);
}

std::vector<std::string> RecordingUrlHandler::records() const {
    std::ifstream in(m_record_file, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> records;
    std::size_t start = 0;
    for (auto end = all.find('\0'); end != std::string::npos; end = all.find('\0', start)) {
        records.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return records;
}

std::vector<std::string> RecordingUrlHandler::wait_for_records(std::size_t count,
                                                               std::chrono::seconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto found = records();
    while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(10 * 1000);
        found = records();
    }
    return found;
}

} // namespace sash::testing
