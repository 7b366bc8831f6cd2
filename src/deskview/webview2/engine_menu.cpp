#include "deskview/webview2/engine_menu.hpp"

#include <utility>
#include <vector>

#include "deskview/log.hpp"
#include "deskview/menu_trim.hpp"
#include "deskview/webview2/com_handler.hpp"
#include "deskview/webview2/com.hpp"
#include "deskview/webview2/page_ui.hpp"
#include "platform/win32/text.hpp"

namespace deskview::webview2 {

bool engine_menu_entry_wanted(std::wstring_view name, bool devtools) noexcept {
    if (name == L"openLinkInNewWindow") return false;
    if (name == L"inspectElement") return devtools;
    return true;
}

namespace {

void trim_engine_menu(ICoreWebView2ContextMenuRequestedEventArgs* args, bool devtools) {
    ComRef<ICoreWebView2ContextMenuItemCollection> items;
    UINT32 count = 0;
    if (FAILED(args->get_MenuItems(items.put())) || !items || FAILED(items->get_Count(&count))) return;
    std::vector<MenuEntry> entries;
    for (UINT32 i = 0; i < count; ++i) {
        ComRef<ICoreWebView2ContextMenuItem> item;
        ContextMenuItemKind kind = menu_item_command;
        LPWSTR name = nullptr;
        if (FAILED(items->GetValueAtIndex(i, item.put())) || !item || FAILED(item->get_Kind(&kind)) ||
            FAILED(item->get_Name(&name)))
            return;  // a menu we cannot read is left as the engine made it
        const std::wstring named = platform::win32::widen(take_string(name));
        entries.push_back({kind == menu_item_separator, engine_menu_entry_wanted(named, devtools)});
    }
    const std::vector<bool> kept = menu_entries_kept(entries);
    bool any = false;
    for (UINT32 i = count; i-- > 0;) {
        if (kept[i])
            any = any || !entries[i].separator;
        else
            warn_if_failed(items->RemoveValueAtIndex(i), "ContextMenuItemCollection.RemoveValueAtIndex");
    }
    if (!any) warn_if_failed(args->put_Handled(TRUE), "ContextMenuRequestedEventArgs.put_Handled");
}

}  // namespace

void trim_context_menus(ICoreWebView2* view, bool devtools) {
    const auto newer = query<ICoreWebView2_11>(view);
    if (!newer) {
        static bool said = false;
        if (!std::exchange(said, true)) log::warn(log::kTarget, "WebView2 运行时版本较旧，右键菜单保持其原样");
        return;
    }
    auto on_menu = make_handler<ICoreWebView2ContextMenuRequestedEventHandler>(
        [devtools](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
            if (args != nullptr) trim_engine_menu(args, devtools);
            return S_OK;
        });
    EventRegistrationToken token{};
    warn_if_failed(newer->add_ContextMenuRequested(on_menu.get(), &token), "add_ContextMenuRequested");
}

}  // namespace deskview::webview2
