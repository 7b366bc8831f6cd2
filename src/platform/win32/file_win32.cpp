#include <windows.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/file.hpp"
#include "platform/win32/unique_win_handle.hpp"

namespace platform {

// "N": not inherited by child processes. The new file inherits the access list of its folder.
std::FILE* open_for_append(const std::filesystem::path& path) noexcept { return ::_wfopen(path.c_str(), L"abN"); }

namespace {

bool identity_of(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(handle, &info);
}

}  // namespace

bool still_at_path(std::FILE* file, const std::filesystem::path& path) noexcept {
    if (file == nullptr) return false;
    BY_HANDLE_FILE_INFORMATION held{};
    if (!identity_of(reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file))), held)) return false;
    // No access asked for: only the identity is read, whoever else has the file open.
    const UniqueWinHandle named_handle = adopt_file_handle(
        ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION named{};
    return identity_of(named_handle.get(), named) && held.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
           held.nFileIndexHigh == named.nFileIndexHigh && held.nFileIndexLow == named.nFileIndexLow;
}

// The folders we make live below the user's profile (AppData), whose inherited access list
// already keeps other users out.
Result<void> create_private_directories(const std::filesystem::path& path) {
    std::error_code failure;
    std::filesystem::create_directories(path, failure);
    if (failure) return Error{failure.value(), failure.message()};
    if (!std::filesystem::is_directory(path, failure)) return error_from_errno(ENOTDIR);
    return {};
}

}  // namespace platform
