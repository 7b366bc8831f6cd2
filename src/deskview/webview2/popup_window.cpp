#include "deskview/webview2/popup_window.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "deskview/log.hpp"
#include "deskview/popup_size.hpp"
#include "deskview/webview2/com_handler.hpp"
#include "deskview/webview2/engine_request.hpp"
#include "deskview/webview2/page_printing.hpp"
#include "platform/win32/text.hpp"

namespace deskview::webview2 {
namespace {

using platform::win32::widen;

// The owner's client area in logical pixels, 96 to the inch.
std::optional<Size> logical_client(HWND owner) {
    RECT client{};
    if (owner == nullptr || !::GetClientRect(owner, &client)) return std::nullopt;
    const int dpi = static_cast<int>(::GetDpiForWindow(owner));
    if (dpi <= 0) return std::nullopt;
    return Size{static_cast<std::uint32_t>(::MulDiv(client.right - client.left, 96, dpi)),
                static_cast<std::uint32_t>(::MulDiv(client.bottom - client.top, 96, dpi))};
}

}  // namespace

// One pop-up: its window, then its web view; the request waits (its deferral) until the web view
// is the engine's new window, or until making it failed.
class Popups::Popup {
public:
    Popup(EventLoop& loop, std::shared_ptr<const PopupRules> rules, std::function<void(const Popup*)> gone)
        : loop_(loop), rules_(std::move(rules)), gone_(std::move(gone)), children_(loop, rules_) {}
    Popup(const Popup&) = delete;
    Popup& operator=(const Popup&) = delete;

    ~Popup() {
        // Unanswered: the page's window.open returns null.
        decline();
        printer_.reset();
        if (controller_) controller_->Close();
        host_.reset();
    }

    void open(ICoreWebView2NewWindowRequestedEventArgs* args, HWND owner, ICoreWebView2Environment* environment) {
        request_ = ComRef<ICoreWebView2NewWindowRequestedEventArgs>::share(args);
        if (FAILED(args->GetDeferral(deferral_.put())) || !deferral_) return fail("GetDeferral");
        environment_ = ComRef<ICoreWebView2Environment>::share(environment);

        WindowSpec declaration;
        declaration.label = "popup";
        declaration.title = platform::win32::narrow(rules_->page_ui.dialog_title);
        declaration.inner_size = popup_size(std::nullopt, logical_client(owner));
        auto host = HostWindow::create(declaration, host_events(), owner);
        if (!host) return fail(host.error().message);
        host_ = std::move(host).value();
        host_->set_icons(rules_->big_icon, rules_->small_icon);

        const HWND parent = host_->hwnd();
        auto started = start_creation<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller>(
            [&](ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
                return environment_->CreateCoreWebView2Controller(parent, handler);
            },
            "创建弹出窗口的网页视图",
            [this, life = std::weak_ptr<char>(life_)](auto controller) {
                if (!life.expired()) controller_arrived(std::move(controller));
            });
        if (!started) fail(started.error());
    }

private:
    void controller_arrived(platform::Result<ComRef<ICoreWebView2Controller>, std::string> controller) {
        if (!controller) return fail(controller.error());
        // The window went meanwhile (with its owner, say), and the request with it: the web view
        // made for it is closed unused.
        if (!deferral_ || !host_ || host_->hwnd() == nullptr) {
            controller.value()->Close();
            return;
        }
        controller_ = std::move(controller).value();
        if (const HRESULT got = controller_->get_CoreWebView2(view_.put()); FAILED(got) || !view_)
            return fail(engine_failure("get_CoreWebView2", FAILED(got) ? got : E_POINTER));
        const auto life = std::weak_ptr<char>(life_);
        const auto owner = [this, life] { return life.expired() || !host_ ? nullptr : host_->hwnd(); };
        printer_ = std::make_unique<PagePrinter>(loop_, view_.get(), environment_.get(), rules_->print_settings, owner,
                                                 rules_->page_ui.dialog_title);
        PageUiOptions page_ui = rules_->page_ui;
        // Its print() is a message to us; nothing else it posts is heard.
        page_ui.page_messages = printer_->routes_print();
        configure_page(view_.get(), page_ui);
        attach_page_ui(controller_.get(), view_.get(), loop_, owner, page_ui,
                       [this, life] { return !life.expired() && printer_ && printer_->take_print_key(); });
        if (printer_->routes_print()) route_print(life);
        listen(life);
        warn_if_failed(controller_->put_Bounds(host_->client_rect()), "put_Bounds");
        warn_if_failed(controller_->put_IsVisible(TRUE), "put_IsVisible");
        // The engine loads the address asked for into our web view once the request is answered.
        warn_if_failed(request_->put_NewWindow(view_.get()), "NewWindowRequestedEventArgs.put_NewWindow");
        warn_if_failed(request_->put_Handled(TRUE), "NewWindowRequestedEventArgs.put_Handled");
        complete();
        host_->show();
        host_->focus();
    }

    void listen(const std::weak_ptr<char>& life) {
        EventRegistrationToken token{};
        auto on_starting = make_handler<ICoreWebView2NavigationStartingEventHandler>(
            [this, life](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                if (life.expired() || args == nullptr) return S_OK;
                LPWSTR raw = nullptr;
                const std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? take_string(raw) : std::string();
                if (!rules_->allow(uri)) warn_if_failed(args->put_Cancel(TRUE), "NavigationStartingEventArgs.put_Cancel");
                return S_OK;
            });
        warn_if_failed(view_->add_NavigationStarting(on_starting.get(), &token), "add_NavigationStarting");
        // Its frames are held to the same addresses.
        warn_if_failed(view_->add_FrameNavigationStarting(on_starting.get(), &token), "add_FrameNavigationStarting");
        auto on_title = make_handler<ICoreWebView2DocumentTitleChangedEventHandler>([this, life](ICoreWebView2*, IUnknown*) {
            if (life.expired() || !host_ || !view_) return S_OK;
            LPWSTR raw = nullptr;
            const std::string title = SUCCEEDED(view_->get_DocumentTitle(&raw)) ? take_string(raw) : std::string();
            const std::wstring shown = title.empty() ? rules_->page_ui.dialog_title : widen(title);
            ::SetWindowTextW(host_->hwnd(), shown.c_str());
            return S_OK;
        });
        warn_if_failed(view_->add_DocumentTitleChanged(on_title.get(), &token), "add_DocumentTitleChanged");
        // window.close() of the page that this window was opened for: once the print it asked
        // for before (`print(); close();`, as a receipt's page does) has been handed over.
        auto on_close = make_handler<ICoreWebView2WindowCloseRequestedEventHandler>([this, life](ICoreWebView2*, IUnknown*) {
            if (life.expired() || !host_ || !printer_) return S_OK;
            printer_->after_prints([this, life] {
                if (!life.expired() && host_) host_->close();
            });
            return S_OK;
        });
        warn_if_failed(view_->add_WindowCloseRequested(on_close.get(), &token), "add_WindowCloseRequested");
        auto on_new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
            [this, life](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                if (life.expired() || args == nullptr || !host_) return S_OK;
                return children_.answer(args, host_->hwnd(), environment_.get());
            });
        warn_if_failed(view_->add_NewWindowRequested(on_new_window.get(), &token), "add_NewWindowRequested");
    }

    // The page's print() comes as its one message (a script of ours replaces it in every
    // document, before the page's own scripts).
    void route_print(const std::weak_ptr<char>& life) {
        auto added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            [](HRESULT result, LPCWSTR) -> HRESULT {
                warn_if_failed(result, "AddScriptToExecuteOnDocumentCreated");
                return S_OK;
            });
        warn_if_failed(view_->AddScriptToExecuteOnDocumentCreated(print_routing_script().c_str(), added.get()),
                       "AddScriptToExecuteOnDocumentCreated");
        EventRegistrationToken token{};
        auto on_message = make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
            [this, life](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                if (!life.expired() && printer_) (void)printer_->take_message(args);
                return S_OK;
            });
        warn_if_failed(view_->add_WebMessageReceived(on_message.get(), &token), "add_WebMessageReceived");
    }

    HostWindow::Events host_events() {
        HostWindow::Events events;
        events.resized = [this](RECT client) {
            if (controller_) warn_if_failed(controller_->put_Bounds(client), "put_Bounds");
        };
        events.moved = [this](int, int) {
            if (controller_) controller_->NotifyParentWindowPositionChanged();
        };
        events.focus_changed = [this](bool focused) {
            if (focused) give_page_the_keyboard(controller_.get());
        };
        events.activated = [this] { give_page_the_keyboard(controller_.get()); };
        events.destroyed = [this] {
            decline();
            printer_.reset();
            if (controller_) controller_->Close();
            controller_.reset();
            view_.reset();
            // Not from inside the window's own destruction.
            say_gone();
        };
        return events;
    }

    void fail(const std::string& reason) {
        log::warn(log::kTarget, "弹出窗口无法打开: {}", reason);
        decline();
        say_gone();
    }

    // Tells the owner, from the loop, that this pop-up is done with, unless it went first.
    void say_gone() {
        loop_.post([gone = gone_, self = this, life = std::weak_ptr<char>(life_)] {
            if (!life.expired()) gone(self);
        });
    }

    // The request answered with nothing opened, if it is still waiting.
    void decline() {
        if (!deferral_) return;
        warn_if_failed(request_->put_Handled(TRUE), "NewWindowRequestedEventArgs.put_Handled");
        complete();
    }

    void complete() {
        if (!deferral_) return;
        warn_if_failed(deferral_->Complete(), "Deferral.Complete");
        deferral_.reset();
        request_.reset();
    }

    EventLoop& loop_;
    std::shared_ptr<const PopupRules> rules_;
    std::function<void(const Popup*)> gone_;
    ComRef<ICoreWebView2NewWindowRequestedEventArgs> request_;
    ComRef<ICoreWebView2Deferral> deferral_;
    ComRef<ICoreWebView2Environment> environment_;
    std::unique_ptr<HostWindow> host_;
    ComRef<ICoreWebView2Controller> controller_;
    ComRef<ICoreWebView2> view_;
    std::unique_ptr<PagePrinter> printer_;  // its page's print(), with the web view
    Popups children_;  // the pop-ups its own page opens
    std::shared_ptr<char> life_ = std::make_shared<char>();
};

Popups::Popups(EventLoop& loop, std::shared_ptr<const PopupRules> rules) : loop_(loop), rules_(std::move(rules)) {}

Popups::~Popups() {
    // Each pop-up's window goes with it; their posted work finds them gone.
    life_.reset();
    open_.clear();
}

HRESULT Popups::answer(ICoreWebView2NewWindowRequestedEventArgs* args, HWND owner,
                       ICoreWebView2Environment* environment) {
    LPWSTR raw = nullptr;
    std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? take_string(raw) : std::string();
    // window.open('') and window.open() open an empty document, as about:blank.
    if (uri.empty()) uri = "about:blank";
    if (owner == nullptr || environment == nullptr || !rules_->allow(uri)) return args->put_Handled(TRUE);
    open_.push_back(std::make_unique<Popup>(loop_, rules_, [this, life = std::weak_ptr<char>(life_)](const Popup* popup) {
        if (!life.expired()) gone(popup);
    }));
    open_.back()->open(args, owner, environment);
    return S_OK;
}

void Popups::gone(const Popup* popup) {
    std::erase_if(open_, [popup](const auto& entry) { return entry.get() == popup; });
}

}  // namespace deskview::webview2
