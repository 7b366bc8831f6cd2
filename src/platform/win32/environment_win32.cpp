// On Windows the program changes nothing of its environment, so the programs it starts inherit
// the user's as it is: there is nothing to keep.

#include <windows.h>

#include <cwchar>

#include "platform/environment.hpp"
#include "platform/win32/text.hpp"

namespace platform {

void keep_user_environment() {}

std::vector<std::string> user_environment() {
    std::vector<std::string> entries;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr) return entries;
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1)
        entries.push_back(win32::narrow(entry));
    ::FreeEnvironmentStringsW(block);
    return entries;
}

}  // namespace platform
