#include "controller.hpp"

namespace engine_double {
namespace {

constexpr const wchar_t* kChildClass = L"DeskViewEngineDoubleView";

}  // namespace

Controller::Controller(std::shared_ptr<Dispatcher> dispatcher, ComRef<wv2::ICoreWebView2Environment> environment,
                       HWND parent)
    : dispatcher_(std::move(dispatcher)), environment_(std::move(environment)),
      web_view_(make_object<WebView>(dispatcher_, state_)) {
    // A plain white window stands where the page would be drawn.
    if (ensure_class(kChildClass, &Controller::child_procedure, COLOR_WINDOW + 1)) {
        child_.reset(::CreateWindowExW(0, kChildClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                                       parent, nullptr, this_module(), nullptr));
        if (child_) ::SetWindowLongPtrW(child_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
}

Controller::~Controller() { close_view(); }

LRESULT CALLBACK Controller::child_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCDESTROY) {
        // Destroyed with its parent: the controller must not destroy it (or a reused handle) again.
        if (auto* controller = reinterpret_cast<Controller*>(::GetWindowLongPtrW(window, GWLP_USERDATA))) {
            (void)controller->child_.release();
        }
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

void Controller::close_view() {
    if (state_->closed) return;
    state_->closed = true;
    if (child_) ::SetWindowLongPtrW(child_.get(), GWLP_USERDATA, 0);
    child_.reset();
    web_view_->close();
}

void Controller::place_child() {
    if (!child_) return;
    ::SetWindowPos(child_.get(), nullptr, bounds_.left, bounds_.top, bounds_.right - bounds_.left,
                   bounds_.bottom - bounds_.top, SWP_NOZORDER | SWP_NOACTIVATE);
    ::ShowWindow(child_.get(), visible_ ? SW_SHOWNA : SW_HIDE);
}

HRESULT Controller::get_IsVisible(BOOL* visible) {
    return recorded_call({{"call", "get_IsVisible"}}, *dispatcher_, state_.get(), [&] {
        if (visible == nullptr) return E_POINTER;
        *visible = visible_ ? TRUE : FALSE;
        return S_OK;
    });
}

HRESULT Controller::put_IsVisible(BOOL visible) {
    return recorded_call({{"call", "put_IsVisible"}, {"visible", visible != FALSE}}, *dispatcher_, state_.get(), [&] {
        visible_ = visible != FALSE;
        place_child();
        return S_OK;
    });
}

HRESULT Controller::get_Bounds(RECT* bounds) {
    return recorded_call({{"call", "get_Bounds"}}, *dispatcher_, state_.get(), [&] {
        if (bounds == nullptr) return E_POINTER;
        *bounds = bounds_;
        return S_OK;
    });
}

HRESULT Controller::put_Bounds(RECT bounds) {
    return recorded_call({{"call", "put_Bounds"},
                          {"left", bounds.left},
                          {"top", bounds.top},
                          {"right", bounds.right},
                          {"bottom", bounds.bottom}},
                         *dispatcher_, state_.get(), [&] {
                             bounds_ = bounds;
                             place_child();
                             return S_OK;
                         });
}

HRESULT Controller::MoveFocus(wv2::MoveFocusReason reason) {
    return recorded_call({{"call", "MoveFocus"}, {"reason", static_cast<int>(reason)}}, *dispatcher_, state_.get(),
                         [&] {
                             if (child_ && visible_) ::SetFocus(child_.get());
                             return S_OK;
                         });
}

HRESULT Controller::NotifyParentWindowPositionChanged() {
    return recorded_call({{"call", "NotifyParentWindowPositionChanged"}}, *dispatcher_, state_.get(),
                         [] { return S_OK; });
}

HRESULT Controller::Close() {
    return recorded_call({{"call", "Close"}}, *dispatcher_, state_.get(), [&] {
        close_view();
        return S_OK;
    });
}

HRESULT Controller::get_CoreWebView2(wv2::ICoreWebView2** web_view) {
    return recorded_call({{"call", "get_CoreWebView2"}}, *dispatcher_, state_.get(), [&] {
        if (web_view == nullptr) return E_POINTER;
        *web_view = ComRef<wv2::ICoreWebView2>::share(web_view_.get()).detach();
        return S_OK;
    });
}

}  // namespace engine_double
