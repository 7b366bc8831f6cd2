#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deskview/menu_trim.hpp"

namespace deskview {
namespace {

// A menu written as a string: '-' a separator, 'x' an entry dropped, any other letter one kept.
// The result is the same string with what goes left out.
std::string trimmed(const std::string& menu) {
    std::vector<MenuEntry> entries;
    for (const char c : menu) entries.push_back({c == '-', c != 'x'});
    const std::vector<bool> kept = menu_entries_kept(entries);
    EXPECT_EQ(kept.size(), menu.size());
    std::string left;
    for (std::size_t i = 0; i < menu.size() && i < kept.size(); ++i)
        if (kept[i]) left += menu[i];
    return left;
}

TEST(MenuTrim, DroppedEntriesGoAndNoSeparatorIsLeftWithNothingToSeparate) {
    const struct {
        const char* menu;
        const char* left;
    } cases[] = {
        {"ab-cd", "ab-cd"},     // nothing dropped
        {"", ""},
        {"xx", ""},             // nothing left
        {"x-ab", "ab"},         // leading
        {"-ab", "ab"},
        {"ab-x", "ab"},         // trailing
        {"ab-", "ab"},
        {"a-x-b", "a-b"},       // doubled
        {"a--b", "a-b"},
        {"a-xx-x-b-c", "a-b-c"},
        {"x-x-x", ""},
        {"-", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trimmed(c.menu), c.left) << "menu \"" << c.menu << '"';
}

}  // namespace
}  // namespace deskview
