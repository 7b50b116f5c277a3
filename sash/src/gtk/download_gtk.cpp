#include "gtk/download_gtk.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include <glib/gstdio.h>
#include <webkit2/webkit2.h>

#include "sash/glib_ptr.hpp"

namespace sash::gtk_backend {

namespace {

constexpr std::string_view fallback_name = "download";
// Room for " (999999)" and more within the usual 255-byte limit of a name.
constexpr std::size_t longest_name = 200;

// One download that was let through: it is written into a directory of its
// own inside the download folder, and moved to a free name only when it is
// complete. Whatever WebKit does with its file on a failure, it can touch
// nothing but that file.
struct Transfer {
    std::string folder;
    std::string staging; // the download's own directory, once made
    std::string name;    // the file name inside it and the name it is to get
    bool failed = false;
};

std::string trim_path(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Moves the finished file to the first free name. Both forms refuse to
// replace anything that exists, so no file of the user's is ever touched.
void move_into_place(const Transfer& transfer, const std::string& from) {
    for (unsigned number = 0; number < 10000; ++number) {
        std::string to = transfer.folder + "/" + numbered_name(transfer.name, number);
        if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return;
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            return;
        // A file system without the flag: a new link fails when the name is
        // taken, and only then is the staging name dropped.
        if (link(from.c_str(), to.c_str()) == 0) {
            unlink(from.c_str());
            return;
        }
        if (errno != EEXIST)
            return;
    }
}

void finish(Transfer& transfer) {
    if (transfer.staging.empty())
        return;
    std::string file = transfer.staging + "/" + transfer.name;
    if (!transfer.failed) {
        move_into_place(transfer, file);
    } else {
        // Only the download's own partial file, in its own directory.
        g_unlink(file.c_str());
    }
    // Left in place if something unexpected is still in it.
    g_rmdir(transfer.staging.c_str());
    transfer.staging.clear();
}

gboolean decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
    auto& transfer = *static_cast<Transfer*>(data);
    try {
        transfer.folder = download_folder();
        transfer.name = safe_download_name(suggested ? suggested : "");
        if (g_mkdir_with_parents(transfer.folder.c_str(), 0755) != 0) {
            webkit_download_cancel(download);
            return TRUE;
        }
        std::string pattern = transfer.folder + "/.partial-download-XXXXXX";
        if (!g_mkdtemp(pattern.data())) {
            webkit_download_cancel(download);
            return TRUE;
        }
        transfer.staging = pattern;
        GCharPtr uri(g_filename_to_uri((transfer.staging + "/" + transfer.name).c_str(), nullptr, nullptr));
        if (!uri) {
            webkit_download_cancel(download);
            return TRUE;
        }
        webkit_download_set_allow_overwrite(download, FALSE);
        webkit_download_set_destination(download, uri.get());
    } catch (...) {
        webkit_download_cancel(download);
    }
    return TRUE;
}

gboolean refuse_destination(WebKitDownload* download, const gchar*, gpointer) {
    webkit_download_cancel(download);
    return TRUE;
}

void on_failed(WebKitDownload*, GError*, gpointer data) {
    static_cast<Transfer*>(data)->failed = true;
}

// "finished" follows "failed" too, so the clean-up is done once, here.
void on_finished(WebKitDownload*, gpointer data) {
    try {
        finish(*static_cast<Transfer*>(data));
    } catch (...) {
    }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    try {
        auto* approvals = static_cast<DownloadApprovals*>(data);
        WebKitURIRequest* request = webkit_download_get_request(download);
        const char* address = request ? webkit_uri_request_get_uri(request) : nullptr;
        WebKitWebView* view = webkit_download_get_web_view(download);
        if (!view || !address || !approvals->take(view, address)) {
            g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_destination), nullptr);
            webkit_download_cancel(download);
            return;
        }
        auto* transfer = new Transfer;
        // The transfer lives as long as the download that carries it.
        g_object_set_data_full(G_OBJECT(download), "sash-transfer", transfer,
                               [](gpointer t) { delete static_cast<Transfer*>(t); });
        g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), transfer);
        g_signal_connect(download, "failed", G_CALLBACK(on_failed), transfer);
        g_signal_connect(download, "finished", G_CALLBACK(on_finished), transfer);
    } catch (...) {
        webkit_download_cancel(download);
    }
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

void DownloadApprovals::approve(WebKitWebView* view, std::string address) {
    m_pending.emplace_back(view, std::move(address));
}

bool DownloadApprovals::take(WebKitWebView* view, std::string_view address) {
    auto found = std::find_if(m_pending.begin(), m_pending.end(), [&](const auto& entry) {
        return entry.first == view && entry.second == address;
    });
    if (found == m_pending.end())
        return false;
    m_pending.erase(found);
    return true;
}

void watch_downloads(WebKitWebContext* context, DownloadApprovals* approvals) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), approvals);
}

bool is_attachment(const char* content_disposition) {
    if (!content_disposition)
        return false;
    std::string_view value(content_disposition);
    auto start = value.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return false;
    value.remove_prefix(start);
    auto type = value.substr(0, value.find(';'));
    while (!type.empty() && is_blank(type.back()))
        type.remove_suffix(1);
    return g_ascii_strncasecmp(type.data(), "attachment", type.size()) == 0 && type.size() == 10;
}

std::string safe_download_name(std::string_view suggested) {
    std::string name;
    for (char c : suggested) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            continue;
        name.push_back(c == '/' || c == '\\' ? '_' : c);
    }
    // A leading dot would hide the file, and "." or ".." would name a folder.
    auto start = name.find_first_not_of(". \t");
    name.erase(0, start == std::string::npos ? name.size() : start);
    while (!name.empty() && is_blank(name.back()))
        name.pop_back();
    if (name.size() > longest_name) {
        // Cut on a character boundary, keeping the extension when it is short.
        auto dot = name.rfind('.');
        std::string extension = dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : "";
        std::size_t keep = longest_name - extension.size();
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
            --keep;
        name = name.substr(0, keep) + extension;
    }
    return name.empty() ? std::string(fallback_name) : name;
}

std::string numbered_name(const std::string& name, unsigned number) {
    if (number == 0)
        return name;
    auto dot = name.rfind('.');
    // A dot at the start is not an extension; safe names have none there.
    if (dot == std::string::npos || dot == 0)
        return name + " (" + std::to_string(number) + ")";
    return name.substr(0, dot) + " (" + std::to_string(number) + ")" + name.substr(dot);
}

std::string download_folder() {
    std::string home = trim_path(g_get_home_dir());
    const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (configured && *configured && trim_path(configured) != home)
        return trim_path(configured);
    GCharPtr fallback(g_build_filename(home.c_str(), "Downloads", nullptr));
    return fallback.get();
}

} // namespace sash::gtk_backend
