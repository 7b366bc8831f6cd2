#pragma once
// A window a page opens with window.open: ours, owned by the window of the page that opened it
// (kept above it, centred on it, closed with it), titled by its page, its web view made from the
// opener's environment (cookies and storage shared) and handed to the engine as the new window,
// so window.opener works. Its page may close it (window.close()), print, ask its dialogs and open
// pop-ups of its own; every address it is to show, the first included, and every address its
// frames go to, passes the same navigation policy as its owner's, and one the policy refuses
// opens nothing. The framework's own pages never open in a pop-up. It has no page interface: the
// engine gives it none of its opener's scripts, and its page's messages are off, but for its
// routed print() where the window prints it (page_printing.hpp), the one message it may post; its
// window.close() then waits for the print it asked for first. Win32 code only.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "deskview/webview2/com.hpp"
#include "deskview/webview2/event_loop.hpp"
#include "deskview/print_settings.hpp"
#include "deskview/webview2/host_window.hpp"
#include "deskview/webview2/page_ui.hpp"
#include "deskview/webview2/webview2_interfaces.hpp"

namespace deskview::webview2 {

struct PopupRules {
    // Whether a pop-up may show `url`; asked on the loop.
    std::function<bool(const std::string& url)> allow;
    PageUiOptions page_ui;  // its page messages off
    std::function<PrintSettings()> print_settings;  // the installation's, as its opener's
    HICON big_icon = nullptr;  // not owned; outlive the pop-ups
    HICON small_icon = nullptr;
};

// The pop-ups of one window (or of one pop-up): each goes from the list once its window is gone.
class Popups {
public:
    Popups(EventLoop& loop, std::shared_ptr<const PopupRules> rules);
    Popups(const Popups&) = delete;
    Popups& operator=(const Popups&) = delete;
    // Destroys every pop-up still open (without a word to anyone).
    ~Popups();

    // Answers a page's new-window request in the window `owner`: a pop-up of ours, made from
    // `environment`, when the rules allow the address asked for; nothing otherwise.
    HRESULT answer(ICoreWebView2NewWindowRequestedEventArgs* args, HWND owner, ICoreWebView2Environment* environment);

private:
    class Popup;
    void gone(const Popup* popup);

    EventLoop& loop_;
    std::shared_ptr<const PopupRules> rules_;
    std::vector<std::unique_ptr<Popup>> open_;
    std::shared_ptr<char> life_ = std::make_shared<char>();
};

}  // namespace deskview::webview2
