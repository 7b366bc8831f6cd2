#include "record.hpp"

#include <cstdio>

#include "control.hpp"
#include "platform/win32/unique_win_handle.hpp"
#include "platform/win32/text.hpp"

namespace engine_double {

void record(const Json& line) {
    const auto file = record_file();
    if (!file) return;
    // Replacing what is not UTF-8 (a response body can be anything) rather than throwing.
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // Opened for each line, appending, and shared: the test reads (and may delete) the file while
    // the program runs, and every line lands at the end however many objects write.
    const platform::UniqueWinHandle handle = platform::adopt_file_handle(
        ::CreateFileW(file->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return;
    DWORD written = 0;
    ::WriteFile(handle.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string hresult_text(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

std::string utf8(std::wstring_view text) { return platform::win32::narrow(text); }

Json text_or_null(LPCWSTR text) { return text == nullptr ? Json(nullptr) : Json(utf8(text)); }

}  // namespace engine_double
