/*
 * Checks how paths become text: bytes that are not UTF-8 are replaced, the Windows extended-length
 * prefix is dropped, and valid UTF-8 survives the way into a path and back.
 */
#include <gtest/gtest.h>

#include "app/path_text.hpp"
#include "platform/paths.hpp"

namespace app_lib {
namespace {

TEST(PathText, InvalidUtf8BecomesReplacementCharacters) {
    // Each byte that cannot be decoded gives one U+FFFD, not each broken sequence: the two bytes
    // E6 95 give two and the surrogate's three bytes give three. In C3 28 only C3 is replaced,
    // because 28 is a valid "(" by itself.
    struct {
        std::string input, expected;
    } cases[] = {
        {"/home/用户/数据 目录", "/home/用户/数据 目录"},
        {"plain", "plain"},
        {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC3\x28", "\xEF\xBF\xBD("},               // truncated two-byte sequence
        {"\xE6\x95", "\xEF\xBF\xBD\xEF\xBF\xBD"},     // cut-off three-byte sequence
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},     // overlong '/'
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // UTF-16 surrogate
        {"\xF0\x9F\x93\xA6", "\xF0\x9F\x93\xA6"},     // a four-byte character
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.input), c.expected) << c.input;
}

TEST(PathText, DropsAnExtendedLengthPrefix) {
    EXPECT_EQ(path_text(R"(\\?\C:\Program Files\App\sidecar)"), R"(C:\Program Files\App\sidecar)");
    // A path without the prefix comes back unchanged.
    EXPECT_EQ(path_text("/opt/app/sidecar"), "/opt/app/sidecar");
}

}  // namespace
}  // namespace app_lib

namespace app_lib {
namespace {

TEST(PathText, Utf8TextAndPathsRoundTrip) {
    for (const char* text : {"/home/用户/数据 目录", "C:/Program Files/苒垣/sidecar", "plain"}) {
        const auto path = platform::utf8_path(text);
        // The u8string check below compares the path's own UTF-8 form as well, so two conversions
        // that are wrong in opposite ways cannot cancel out.
        EXPECT_EQ(platform::path_utf8(path), text);
        EXPECT_TRUE(path.u8string() == std::u8string(reinterpret_cast<const char8_t*>(text))) << text;
    }
}

}  // namespace
}  // namespace app_lib
