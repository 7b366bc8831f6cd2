#include "deskview/gtk/context_menu.hpp"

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
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    bool after_entry = false;  // a separator here would separate something
    WebKitContextMenuItem* pending_separator = nullptr;
    bool any = false;
    for (GList* node = items; node != nullptr; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        if (webkit_context_menu_item_is_separator(item)) {
            if (!after_entry || pending_separator != nullptr) {
                webkit_context_menu_remove(menu, item);
            } else {
                pending_separator = item;
            }
            continue;
        }
        if (!keeps_menu_action(webkit_context_menu_item_get_stock_action(item), devtools)) {
            webkit_context_menu_remove(menu, item);
            continue;
        }
        after_entry = true;
        any = true;
        pending_separator = nullptr;
    }
    // A separator with nothing after it.
    if (pending_separator != nullptr) webkit_context_menu_remove(menu, pending_separator);
    g_list_free(items);
    return any;
}

}  // namespace deskview
