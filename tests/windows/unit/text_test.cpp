// UTF-8 <-> UTF-16 at the Win32 boundary, the "\\?\" prefix, and the command line quoting checked
// against the system's own splitter.

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/command_line.hpp"
#include "platform/win32/text.hpp"

namespace {

using platform::win32::narrow;
using platform::win32::widen;

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(Text, RoundTripsWellFormedText) {
    for (const std::string text : {"", "plain ASCII", "数据目录 进销存", "emoji \xF0\x9F\x93\xA6 outside the BMP"}) {
        EXPECT_EQ(narrow(widen(text)), text) << text;
    }
    EXPECT_EQ(widen("进销存"), L"\u8FDB\u9500\u5B58");
    EXPECT_EQ(widen("\xF0\x9F\x93\xA6"), std::wstring(L"\xD83D\xDCE6"));
}

struct Utf16Case {
    std::wstring input;
    std::string expected;
};

TEST(Text, UnpairedSurrogatesBecomeReplacementCharacters) {
    const Utf16Case cases[] = {
        {std::wstring(L"a") + wchar_t(0xD800) + L"b", "a" + kReplacement + "b"},  // lone high
        {std::wstring(L"a") + wchar_t(0xDC00) + L"b", "a" + kReplacement + "b"},  // lone low
        {std::wstring(1, wchar_t(0xD83D)), kReplacement},                       // high at the end
        {std::wstring(L"\xDCE6\xD83D"), kReplacement + kReplacement},            // reversed pair
        {std::wstring(L"\xD83D\xD83D\xDCE6"), kReplacement + "\xF0\x9F\x93\xA6"},  // high, then a pair
    };
    for (const Utf16Case& c : cases) EXPECT_EQ(narrow(c.input), c.expected);
}

TEST(Text, MalformedUtf8BecomesReplacementCharacters) {
    const std::pair<std::string, std::wstring> cases[] = {
        {"a\xFF" "b", L"a\xFFFD" L"b"},
        {"\xC0\xAF", L"\xFFFD\xFFFD"},          // overlong
        {"\xED\xA0\x80", L"\xFFFD\xFFFD\xFFFD"},  // an encoded surrogate
        {"\xE8\xBF", L"\xFFFD\xFFFD"},          // cut short
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(widen(input), expected) << input;
}

TEST(Text, StripsTheVerbatimPrefix) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {LR"(\\?\C:\Program Files\app)", LR"(C:\Program Files\app)"},
        {LR"(\\?\UNC\server\share\app)", LR"(\\server\share\app)"},
        {LR"(C:\plain)", LR"(C:\plain)"},
        {LR"(\\server\share)", LR"(\\server\share)"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(platform::win32::without_verbatim_prefix(input), expected);
}

// What the system's splitter (the C runtime's rules) makes of `line`.
std::vector<std::wstring> split(const std::wstring& line) {
    int count = 0;
    wchar_t** words = ::CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> out(words, words + count);
    ::LocalFree(words);
    return out;
}

TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"--port", L"--port"},
        {L"", L"\"\""},
        {L"a b", L"\"a b\""},
        {LR"(C:\data\)", LR"(C:\data\)"},           // no blank: backslashes stay as they are
        {LR"(C:\my data\)", LR"("C:\my data\\")"},  // doubled before the closing quote
        {LR"(say "hi")", LR"("say \"hi\"")"},
        {LR"(a\"b)", LR"("a\\\"b")"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(platform::win32::quote_argument(input), expected);
}

TEST(CommandLine, TheSystemSplitsItBackIntoTheSameValues) {
    const std::vector<std::wstring> args = {
        L"--data-dir", LR"(C:\Users\张三\AppData\Roaming\com.marbeck.inventory\)", L"", L"two words",
        LR"(quote " inside)", LR"(\\server\share\)", LR"(trailing\\)", L"\t tab", LR"(\")"};
    const std::wstring program = LR"(C:\Program Files\Marbeck\sidecar\inventory-backend.exe)";
    std::vector<std::wstring> expected{program};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(split(platform::win32::command_line(program, args)), expected);
}

}  // namespace
