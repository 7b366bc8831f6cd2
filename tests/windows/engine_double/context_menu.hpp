#pragma once
// The engine's context menu: its entries (each a name and a kind), as the handlers of
// ContextMenuRequested see and trim them. The removals and the handled mark are recorded.

#include <memory>
#include <string>
#include <vector>

#include "com.hpp"
#include "deskview/webview2/webview2_interfaces.hpp"
#include "dispatcher.hpp"

namespace engine_double {

namespace wv2 = deskview::webview2;

class ContextMenuItem final : public ComObject<wv2::ICoreWebView2ContextMenuItem> {
public:
    ContextMenuItem(std::wstring name, wv2::ContextMenuItemKind kind) : name_(std::move(name)), kind_(kind) {}

    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override;
    HRESULT STDMETHODCALLTYPE get_Kind(wv2::ContextMenuItemKind* kind) override;

    [[nodiscard]] const std::wstring& name() const noexcept { return name_; }

private:
    std::wstring name_;
    wv2::ContextMenuItemKind kind_;
};

class ContextMenuItems final : public ComObject<wv2::ICoreWebView2ContextMenuItemCollection> {
public:
    ContextMenuItems(std::shared_ptr<Dispatcher> dispatcher, std::vector<ComRef<ContextMenuItem>> items)
        : dispatcher_(std::move(dispatcher)), items_(std::move(items)) {}

    HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override;
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, wv2::ICoreWebView2ContextMenuItem** item) override;
    HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override;

    // The names of the entries left, in order.
    [[nodiscard]] std::vector<std::string> names() const;

private:
    std::shared_ptr<Dispatcher> dispatcher_;
    std::vector<ComRef<ContextMenuItem>> items_;
};

class ContextMenuArgs final : public ComObject<wv2::ICoreWebView2ContextMenuRequestedEventArgs> {
public:
    ContextMenuArgs(std::shared_ptr<Dispatcher> dispatcher, ComRef<ContextMenuItems> items)
        : dispatcher_(std::move(dispatcher)), items_(std::move(items)) {}

    HRESULT STDMETHODCALLTYPE get_MenuItems(wv2::ICoreWebView2ContextMenuItemCollection** items) override;
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override;

    [[nodiscard]] bool handled() const noexcept { return handled_; }

private:
    std::shared_ptr<Dispatcher> dispatcher_;
    ComRef<ContextMenuItems> items_;
    bool handled_ = false;
};

// The menu `names` describe, "-" standing for a separator.
[[nodiscard]] ComRef<ContextMenuItems> make_menu(std::shared_ptr<Dispatcher> dispatcher,
                                                 const std::vector<std::wstring>& names);

}  // namespace engine_double
