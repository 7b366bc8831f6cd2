#pragma once
// Building a Windows command line. A Windows program gets one string and splits it into arguments
// itself (the C runtime's rules, which CommandLineToArgvW shares); these functions quote so that
// the split gives back exactly the values given, blanks, quotes and backslashes included. No
// command interpreter ever sees the line.

#include <string>
#include <string_view>
#include <vector>

namespace platform::win32 {

// One argument, quoted only when it has to be: empty, or holding a blank, tab, line break or '"'.
[[nodiscard]] std::wstring quote_argument(std::wstring_view argument);

// `program` (argv[0]) and `args`, each quoted, separated by one blank.
[[nodiscard]] std::wstring command_line(std::wstring_view program, const std::vector<std::wstring>& args);

}  // namespace platform::win32
