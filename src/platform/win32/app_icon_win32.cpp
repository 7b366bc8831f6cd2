#include "platform/win32/app_icon.hpp"

#include <windows.h>

#include <atomic>
#include <charconv>

#include "platform/win32/error.hpp"
#include "platform/win32/text.hpp"

namespace platform {
namespace {

std::atomic<HICON> g_icon{nullptr};

}  // namespace

Result<void> load_app_icon(const std::string& resource) {
    if (resource.empty()) return win32::windows_error(ERROR_RESOURCE_NAME_NOT_FOUND);
    unsigned short id = 0;
    const char* end = resource.data() + resource.size();
    const auto [stop, failure] = std::from_chars(resource.data(), end, id);
    const bool numeric = failure == std::errc{} && stop == end && id != 0;
    const std::wstring name = win32::widen(resource);
    // LR_SHARED: the system owns the icon and hands the same one to every caller, so there is
    // nothing to destroy; LR_DEFAULTSIZE picks the image of the system's icon size from the group.
    HANDLE icon = ::LoadImageW(::GetModuleHandleW(nullptr), numeric ? MAKEINTRESOURCEW(id) : name.c_str(), IMAGE_ICON,
                               0, 0, LR_DEFAULTSIZE | LR_SHARED);
    if (icon == nullptr) return last_error();
    g_icon.store(static_cast<HICON>(icon));
    return {};
}

void* app_icon() noexcept { return g_icon.load(); }

}  // namespace platform
