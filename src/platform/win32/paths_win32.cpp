// Per-user folders from the shell's known folders, and the executable's folder.

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/paths.hpp"
#include "platform/win32/error.hpp"
#include "platform/win32/text.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// One folder name, so it cannot lead anywhere but below the known folder.
bool is_plain_name(std::string_view identifier) {
    return !identifier.empty() && identifier != "." && identifier != ".." &&
           identifier.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

Result<fs::path> known_folder(const KNOWNFOLDERID& id) {
    wchar_t* raw = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
    // The system allocated the text, whether or not the call succeeded.
    const std::unique_ptr<wchar_t, decltype(&::CoTaskMemFree)> owned(raw, &::CoTaskMemFree);
    if (FAILED(result) || raw == nullptr) return win32::windows_error(static_cast<DWORD>(result));
    return fs::path(win32::without_verbatim_prefix(raw));
}

Result<fs::path> app_dir(const KNOWNFOLDERID& id, std::string_view identifier) {
    if (!is_plain_name(identifier)) return win32::windows_error(ERROR_INVALID_NAME);
    Result<fs::path> base = known_folder(id);
    if (!base) return base.error();
    return base.value() / fs::path(win32::widen(identifier));
}

}  // namespace

Result<fs::path> app_data_dir(std::string_view identifier) {
    return app_dir(FOLDERID_RoamingAppData, identifier);
}

Result<fs::path> app_config_dir(std::string_view identifier) { return app_data_dir(identifier); }

Result<fs::path> app_local_dir(std::string_view identifier) { return app_dir(FOLDERID_LocalAppData, identifier); }

Result<fs::path> app_log_dir(std::string_view identifier) {
    Result<fs::path> dir = app_local_dir(identifier);
    if (!dir) return dir.error();
    return dir.value() / L"logs";
}

Result<fs::path> resource_dir() {
    // MAX_PATH is no limit for a long-path aware process: grow until the name fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return last_error();
        if (length < buffer.size()) {
            return fs::path(win32::without_verbatim_prefix(std::wstring(buffer.data(), length))).parent_path();
        }
        if (buffer.size() >= 32768) return win32::windows_error(ERROR_FILENAME_EXCED_RANGE);
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace platform
