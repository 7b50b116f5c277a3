#pragma once
// Downloads in the application's web views. WebKit's own default saves any
// response sent as an attachment, from any frame, without a word; here a
// download starts only from a navigation of a window's main frame, lands in
// the user's download folder under a name of its own, and never overwrites,
// truncates or removes a file that was there before.

#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace sash::gtk_backend {

// The downloads that main-frame navigations asked for and that have not
// started yet, by web view and address. Kept with the web context.
class DownloadApprovals {
  public:
    void approve(WebKitWebView* view, std::string address);
    // Takes the approval away; answers whether there was one.
    bool take(WebKitWebView* view, std::string_view address);

  private:
    std::vector<std::pair<WebKitWebView*, std::string>> m_pending;
};

// Connects the context's "download-started": unapproved downloads are
// cancelled before they have a destination. The approvals outlive the context.
void watch_downloads(WebKitWebContext* context, DownloadApprovals* approvals);

// Whether a response's Content-Disposition asks for it to be saved.
bool is_attachment(const char* content_disposition);

// The suggested name as a plain file name: no directory separators, no
// control characters, no leading dots or blanks; what is left empty becomes
// "download".
std::string safe_download_name(std::string_view suggested);

// "name.ext" for 0, "name (1).ext" for 1 and so on; a name without an
// extension gets the number at its end.
std::string numbered_name(const std::string& name, unsigned number);

// The user's download folder: the XDG download directory, or ~/Downloads
// when there is none or it is the home folder itself.
std::string download_folder();

} // namespace sash::gtk_backend
