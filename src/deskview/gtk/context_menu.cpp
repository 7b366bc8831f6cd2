/*
 * Trims the engine's menu in two passes: the first records for each item whether it is a separator
 * and whether it is wanted, the second removes what menu_entries_kept() rejects. The result tells
 * whether a real entry, not just a separator, remains.
 */
#include "deskview/gtk/context_menu.hpp"

#include <cstddef>
#include <vector>

#include "deskview/menu_trim.hpp"

namespace deskview {

bool keeps_menu_action(WebKitContextMenuAction action, bool devtools) noexcept {
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        return false;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        return devtools;
    default:
        return true;
    }
}

bool trim_context_menu(WebKitContextMenu* menu, bool devtools) {
    // A copy, because removing items changes the menu's own list while the second pass still walks
    // this one.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    std::vector<MenuEntry> entries;
    for (GList* node = items; node != nullptr; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        const bool separator = webkit_context_menu_item_is_separator(item) != FALSE;
        const bool wanted = separator || keeps_menu_action(webkit_context_menu_item_get_stock_action(item), devtools);
        entries.push_back({separator, wanted});
    }
    const std::vector<bool> kept = menu_entries_kept(entries);
    bool any = false;
    // Index i must advance with node, as kept and entries follow the order of items. For "open
    // link in new window", separator, "copy", only "copy" stays and the result is true.
    std::size_t i = 0;
    for (GList* node = items; node != nullptr; node = node->next, ++i) {
        if (!kept[i])
            webkit_context_menu_remove(menu, WEBKIT_CONTEXT_MENU_ITEM(node->data));
        else
            any = any || !entries[i].separator;
    }
    g_list_free(items);
    return any;
}

}  // namespace deskview
