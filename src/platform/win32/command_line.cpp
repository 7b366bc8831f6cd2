#include "platform/win32/command_line.hpp"

namespace platform::win32 {

std::wstring quote_argument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        return std::wstring(argument);
    }
    // Inside quotes, backslashes are literal unless a '"' follows them: then each pair stands
    // for one backslash and an odd one escapes the quote. So a run of n backslashes is doubled
    // before a '"' of the value (plus one to escape it) and before the closing quote.
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring command_line(std::wstring_view program, const std::vector<std::wstring>& args) {
    // A path cannot hold '"', so quoting argv[0] like any other value is safe even under the
    // runtime's simpler rule for it (everything up to the next quote).
    std::wstring line = quote_argument(program);
    for (const std::wstring& arg : args) {
        line += L' ';
        line += quote_argument(arg);
    }
    return line;
}

}  // namespace platform::win32
