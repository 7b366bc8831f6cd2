#pragma once
// A page's print() and Ctrl+P, as the installation's printing settings say: the engine's own
// print preview (the default), or straight to the configured printer with the page's own paper
// and margins (silent printing), in the main window and in its pop-ups alike. Win32 code only.
//
// How print() reaches us: the engine raises no event of its own for a page's window.print() (its
// printing interface is the host's Print, ShowPrintUI and PrintToPdf; the maintainers' advice in
// WebView2Feedback #3545 is to replace window.print with a document script). So a script run in
// every top-level document before its own (routing_script) replaces window.print() with a message
// to us, kPrintMessage, and keeps the engine's own print() for the dialog. Ctrl+P reaches us as
// the engine's key event (AcceleratorKeyPressed): with silent printing on, the window prints and
// turns the engine's action off; otherwise the engine shows its preview as it always did.
//
// A routed print() returns at once, as on Linux: the preview (or the job) follows from the loop,
// and a pop-up that closes itself right after (`print(); close();`) is closed only once the print
// is over (after_prints). One print at a time, as the engine allows: a print asked for while one
// is under way (its job being handed over, or its failure question open) waits for it.

#include <windows.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deskview/print_settings.hpp"
#include "deskview/webview2/com.hpp"
#include "deskview/webview2/event_loop.hpp"
#include "deskview/webview2/webview2_interfaces.hpp"

namespace deskview::webview2 {

// What the routed print() posts, in every window.
inline constexpr std::wstring_view kPrintMessage = L"deskview:print";

// Document script (for the top-level document alone) that routes window.print() to us.
[[nodiscard]] std::wstring print_routing_script();

class PagePrinter {
public:
    // `settings`: the installation's, read at each print (empty: the engine's printing, as it
    // always was). `owner`: the window a failure is asked over (null once it is gone).
    PagePrinter(EventLoop& loop, ICoreWebView2* view, ICoreWebView2Environment* environment,
                std::function<PrintSettings()> settings, std::function<HWND()> owner, std::wstring title);
    PagePrinter(const PagePrinter&) = delete;
    PagePrinter& operator=(const PagePrinter&) = delete;
    // A print still under way is left to the engine, which ends it with the web view; nothing is
    // asked or logged of it afterwards, and nothing waiting in after_prints runs.
    ~PagePrinter();

    // Whether print() is routed to us: the application gave printing settings and the runtime
    // can print without a dialog (ICoreWebView2_16, ICoreWebView2Environment6). Without the
    // runtime's part, the engine's preview stays, and the log says so once.
    [[nodiscard]] bool routes_print() const noexcept { return routes_; }

    // The page's routed print(): a page message that is kPrintMessage (true: it was, and it is
    // taken care of). Any other message is not the printer's.
    bool take_message(ICoreWebView2WebMessageReceivedEventArgs* args);

    // Ctrl+P pressed in the page: true when the window prints it without a dialog, and the
    // engine's own action must not run; false leaves it to the engine.
    bool take_print_key();

    // Runs `then` from the loop once no print of the page is waiting or under way.
    void after_prints(std::function<void()> then);

private:
    struct Job {
        std::string printer;
        std::optional<PageSize> paper;
        std::array<std::optional<double>, 4> margins_mm;
        int copies = 1;
    };

    void print();
    void start();
    void print_silently(const PrintSettings& settings);
    void send(Job job);
    void sent(const Job& job, HRESULT error, PrintStatus status);
    void ask_about(const Job& job, const std::string& reason);
    void print_with_dialog();
    void finish();

    EventLoop& loop_;
    ComRef<ICoreWebView2> view_;
    ComRef<ICoreWebView2_16> printing_view_;
    ComRef<ICoreWebView2Environment6> environment_;
    std::function<PrintSettings()> settings_;
    std::function<HWND()> owner_;
    std::wstring title_;
    bool routes_ = false;
    bool busy_ = false;     // a print is under way
    int waiting_ = 0;       // prints asked for meanwhile
    std::vector<std::function<void()>> after_;
    std::shared_ptr<char> life_ = std::make_shared<char>();
};

}  // namespace deskview::webview2
