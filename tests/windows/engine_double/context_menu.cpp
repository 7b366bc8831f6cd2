#include "context_menu.hpp"

#include <utility>

#include "call.hpp"
#include "platform/win32/text.hpp"

namespace engine_double {

HRESULT ContextMenuItem::get_Name(LPWSTR* name) { return copy_to_caller(name_, name); }

HRESULT ContextMenuItem::get_Kind(wv2::ContextMenuItemKind* kind) {
    if (kind == nullptr) return E_POINTER;
    *kind = kind_;
    return S_OK;
}

HRESULT ContextMenuItems::get_Count(UINT32* count) {
    if (count == nullptr) return E_POINTER;
    *count = static_cast<UINT32>(items_.size());
    return S_OK;
}

HRESULT ContextMenuItems::GetValueAtIndex(UINT32 index, wv2::ICoreWebView2ContextMenuItem** item) {
    if (item == nullptr) return E_POINTER;
    *item = nullptr;
    if (index >= items_.size()) return E_INVALIDARG;
    *item = items_[index].get();
    (*item)->AddRef();
    return S_OK;
}

HRESULT ContextMenuItems::RemoveValueAtIndex(UINT32 index) {
    return recorded_call({{"call", "ContextMenuItemCollection.RemoveValueAtIndex"}, {"index", index}}, *dispatcher_,
                         nullptr, [&] {
                             if (index >= items_.size()) return E_INVALIDARG;
                             items_.erase(items_.begin() + index);
                             return S_OK;
                         });
}

std::vector<std::string> ContextMenuItems::names() const {
    std::vector<std::string> names;
    for (const auto& item : items_) names.push_back(platform::win32::narrow(item->name()));
    return names;
}

HRESULT ContextMenuArgs::get_MenuItems(wv2::ICoreWebView2ContextMenuItemCollection** items) {
    if (items == nullptr) return E_POINTER;
    *items = items_.get();
    (*items)->AddRef();
    return S_OK;
}

HRESULT ContextMenuArgs::put_Handled(BOOL handled) {
    return recorded_call({{"call", "ContextMenuRequestedEventArgs.put_Handled"}, {"value", handled != FALSE}},
                         *dispatcher_, nullptr, [&] {
                             handled_ = handled != FALSE;
                             return S_OK;
                         });
}

HRESULT ContextMenuArgs::get_Handled(BOOL* handled) {
    if (handled == nullptr) return E_POINTER;
    *handled = handled_ ? TRUE : FALSE;
    return S_OK;
}

ComRef<ContextMenuItems> make_menu(std::shared_ptr<Dispatcher> dispatcher, const std::vector<std::wstring>& names) {
    std::vector<ComRef<ContextMenuItem>> items;
    for (const auto& name : names)
        items.push_back(make_object<ContextMenuItem>(name, name == L"-" ? wv2::menu_item_separator : wv2::menu_item_command));
    return make_object<ContextMenuItems>(std::move(dispatcher), std::move(items));
}

}  // namespace engine_double
