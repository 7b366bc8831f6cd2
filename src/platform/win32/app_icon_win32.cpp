#include "platform/win32/app_icon.hpp"

#include <windows.h>

#include <atomic>
#include <charconv>

#include "platform/win32/error.hpp"
#include "platform/win32/text.hpp"

namespace platform {
namespace {

std::atomic<HICON> g_icon{nullptr};
std::atomic<HICON> g_small_icon{nullptr};

}  // namespace

Result<void> load_app_icon(const std::string& resource) {
    if (resource.empty()) return win32::windows_error(ERROR_RESOURCE_NAME_NOT_FOUND);
    unsigned short id = 0;
    const char* end = resource.data() + resource.size();
    const auto [stop, failure] = std::from_chars(resource.data(), end, id);
    const bool numeric = failure == std::errc{} && stop == end && id != 0;
    const std::wstring name = win32::widen(resource);
    const wchar_t* group = numeric ? MAKEINTRESOURCEW(id) : name.c_str();
    // LR_SHARED: the system owns the icons and hands the same ones to every caller, so there is
    // nothing to destroy; each size picks the image of that size from the group.
    HANDLE icon = ::LoadImageW(::GetModuleHandleW(nullptr), group, IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                               ::GetSystemMetrics(SM_CYICON), LR_SHARED);
    if (icon == nullptr) return last_error();
    HANDLE small_icon = ::LoadImageW(::GetModuleHandleW(nullptr), group, IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                     ::GetSystemMetrics(SM_CYSMICON), LR_SHARED);
    if (small_icon == nullptr) return last_error();
    g_icon.store(static_cast<HICON>(icon));
    g_small_icon.store(static_cast<HICON>(small_icon));
    return {};
}

void* app_icon() noexcept { return g_icon.load(); }
void* app_small_icon() noexcept { return g_small_icon.load(); }

}  // namespace platform
