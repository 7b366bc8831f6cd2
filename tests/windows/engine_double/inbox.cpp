#include "inbox.hpp"

#include <windows.h>

#include <algorithm>
#include <map>

#include "platform/win32/unique_win_handle.hpp"

namespace engine_double {
namespace {

// Bytes handed out so far, by file (UI thread only, like every object of the double).
std::uint64_t& consumed_of(const std::filesystem::path& file) {
    static std::map<std::filesystem::path, std::uint64_t> consumed;
    return consumed[file];
}

}  // namespace

Inbox::Inbox(std::filesystem::path file) : file_(std::move(file)), consumed_(consumed_of(file_)) {}

std::vector<std::string> Inbox::take_new_lines() {
    std::vector<std::string> lines;
    // Shared every way: the test keeps appending (or replaces the file) while the double reads.
    const platform::UniqueWinHandle file = platform::adopt_file_handle(
        ::CreateFileW(file_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return lines;
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(consumed_);
    if (!::SetFilePointerEx(file.get(), position, nullptr, FILE_BEGIN)) return lines;
    std::string unread;
    char chunk[4096];
    DWORD got = 0;
    while (::ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) unread.append(chunk, got);
    size_t start = 0;
    for (size_t end = unread.find('\n'); end != std::string::npos; end = unread.find('\n', start)) {
        std::string line = unread.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    consumed_ += start;
    consumed_of(file_) = std::max(consumed_of(file_), consumed_);
    return lines;
}

}  // namespace engine_double
