#pragma once
// The controller: the web view's place in the parent window. Like the engine it puts a child
// window of its own into the parent, kept at the bounds and visibility the program sets, and
// takes the focus into it on MoveFocus. Close (or the last release) closes the web view: every
// later call on the controller, the web view or its settings fails with kClosed.

#include <memory>

#include "call.hpp"
#include "com.hpp"
#include "deskview/webview2/webview2_interfaces.hpp"
#include "web_view.hpp"
#include "window.hpp"

namespace engine_double {

class Controller final : public ComObject<wv2::ICoreWebView2Controller> {
public:
    // Creates the child window in `parent` (the caller checked that it is a window).
    Controller(std::shared_ptr<Dispatcher> dispatcher, ComRef<wv2::ICoreWebView2Environment> environment,
               HWND parent);
    ~Controller() override;

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
    HRESULT STDMETHODCALLTYPE MoveFocus(wv2::MoveFocusReason reason) override;
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(wv2::ICoreWebView2** web_view) override;

private:
    static LRESULT CALLBACK child_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void close_view();
    void place_child();

    std::shared_ptr<Dispatcher> dispatcher_;
    ComRef<wv2::ICoreWebView2Environment> environment_;  // the engine keeps its environment alive
    std::shared_ptr<ViewState> state_ = std::make_shared<ViewState>();
    ComRef<WebView> web_view_;
    UniqueWindow child_;
    RECT bounds_{};
    bool visible_ = true;  // the engine's web view starts visible
};

}  // namespace engine_double
