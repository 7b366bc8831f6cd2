#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "deskview/gtk/context_menu.hpp"
#include "deskview/gtk/window_keys.hpp"

namespace deskview {
namespace {

constexpr auto kNone = static_cast<GdkModifierType>(0);
constexpr auto kCtrl = GDK_CONTROL_MASK;
constexpr auto kCtrlShift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
constexpr auto kAlt = GDK_MOD1_MASK;
// Lock keys are no modifiers of a shortcut.
constexpr auto kCtrlNumLock = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_MOD2_MASK | GDK_LOCK_MASK);

TEST(WindowKeys, AreTheWindowsOnlyWithTheirModifiers) {
    const struct {
        guint key;
        GdkModifierType state;
        bool zoom_hotkeys;
        KeyAction expected;
    } cases[] = {
        {GDK_KEY_F5, kNone, false, KeyAction::reload},
        {GDK_KEY_F5, kCtrl, false, KeyAction::reload},
        {GDK_KEY_F5, kAlt, false, KeyAction::none},
        {GDK_KEY_r, kCtrl, false, KeyAction::reload},
        {GDK_KEY_R, kCtrlShift, false, KeyAction::reload},
        {GDK_KEY_r, kCtrlNumLock, false, KeyAction::reload},
        {GDK_KEY_r, kNone, false, KeyAction::none},
        {GDK_KEY_p, kCtrl, false, KeyAction::print},
        {GDK_KEY_p, kNone, false, KeyAction::none},
        {GDK_KEY_P, kCtrlShift, false, KeyAction::none},
        {GDK_KEY_BackSpace, kNone, false, KeyAction::none},  // deleting in a field
        {GDK_KEY_plus, kCtrlShift, false, KeyAction::none},
        {GDK_KEY_minus, kCtrl, false, KeyAction::none},
        {GDK_KEY_0, kCtrl, false, KeyAction::none},
        {GDK_KEY_plus, kCtrlShift, true, KeyAction::zoom_in},
        {GDK_KEY_equal, kCtrl, true, KeyAction::zoom_in},
        {GDK_KEY_KP_Subtract, kCtrl, true, KeyAction::zoom_out},
        {GDK_KEY_0, kCtrl, true, KeyAction::zoom_reset},
        {GDK_KEY_0, kNone, true, KeyAction::none},
        {GDK_KEY_c, kCtrl, true, KeyAction::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(key_action(c.key, c.state, c.zoom_hotkeys), c.expected)
            << gdk_keyval_name(c.key) << " state " << c.state << " zoom " << c.zoom_hotkeys;
}

std::vector<std::string> entries(WebKitContextMenu* menu) {
    std::vector<std::string> names;
    for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        names.push_back(webkit_context_menu_item_is_separator(item)
                            ? "-"
                            : std::to_string(webkit_context_menu_item_get_stock_action(item)));
    }
    return names;
}

WebKitContextMenu* menu_of(std::initializer_list<int> actions) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (const int action : actions)
        webkit_context_menu_append(menu, action < 0 ? webkit_context_menu_item_new_separator()
                                                    : webkit_context_menu_item_new_from_stock_action(
                                                          static_cast<WebKitContextMenuAction>(action)));
    return menu;
}

std::string id(WebKitContextMenuAction action) { return std::to_string(action); }

TEST(ContextMenu, LosesWhatWouldLeaveThePageOrDoNothingAndTheSeparatorsAroundIt) {
    constexpr int kSeparator = -1;
    WebKitContextMenu* link = menu_of({WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
                                       WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
                                       WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, kSeparator,
                                       WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, kSeparator,
                                       WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT});
    EXPECT_TRUE(trim_context_menu(link, false));
    EXPECT_EQ(entries(link), (std::vector<std::string>{id(WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK),
                                                       id(WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD), "-",
                                                       id(WEBKIT_CONTEXT_MENU_ACTION_COPY)}));
    g_object_unref(link);

    // With the developer tools, "Inspect" stays.
    WebKitContextMenu* page = menu_of({WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, kSeparator,
                                       WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator,
                                       WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT});
    EXPECT_TRUE(trim_context_menu(page, true));
    EXPECT_EQ(entries(page), (std::vector<std::string>{id(WEBKIT_CONTEXT_MENU_ACTION_RELOAD), "-",
                                                       id(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)}));
    g_object_unref(page);

    // Nothing left: no menu is shown.
    WebKitContextMenu* frame = menu_of({WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, kSeparator,
                                        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT});
    EXPECT_FALSE(trim_context_menu(frame, false));
    EXPECT_TRUE(entries(frame).empty());
    g_object_unref(frame);
}

TEST(ContextMenu, KeepsEditingAndCopyingEntries) {
    for (const auto action : {WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_CUT,
                              WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
                              WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                              WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
                              WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_CUSTOM})
        EXPECT_TRUE(keeps_menu_action(action, false)) << action;
}

}  // namespace
}  // namespace deskview
