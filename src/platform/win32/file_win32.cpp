#include <windows.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "platform/file.hpp"
#include "platform/win32/error.hpp"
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

Result<void> replace_file(const std::filesystem::path& path, std::string_view contents) {
    // Same folder, so the move is a rename on one volume. The name is this process's own and new
    // (CREATE_NEW), so two writers never share a temporary file.
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path temporary =
        path.wstring() + L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter) + L".tmp";
    UniqueWinHandle file = adopt_file_handle(
        ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return last_error();
    Result<void> outcome;
    while (outcome && !contents.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size(), 1u << 20));
        DWORD written = 0;
        if (!::WriteFile(file.get(), contents.data(), chunk, &written, nullptr)) outcome = last_error();
        contents.remove_prefix(written);
    }
    // The data reaches the disk before the name does.
    if (outcome && !::FlushFileBuffers(file.get())) outcome = last_error();
    file.reset();
    if (outcome && !::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        outcome = last_error();
    if (!outcome) ::DeleteFileW(temporary.c_str());
    return outcome;
}

Result<std::optional<std::string>> read_small_file(const std::filesystem::path& path, std::size_t limit) {
    UniqueWinHandle file = adopt_file_handle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::optional<std::string>();
        return win32::windows_error(code);
    }
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return error_from_errno(EINVAL);
    std::string contents;
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return last_error();
        if (got == 0) break;
        contents.append(buffer, got);
        if (contents.size() > limit) return error_from_errno(EFBIG);
    }
    return std::optional<std::string>(std::move(contents));
}

}  // namespace platform
