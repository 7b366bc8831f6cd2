#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace app_lib {

// A path as text for people: its UTF-8 form, with every byte sequence that is not UTF-8
// replaced by U+FFFD, and without a leading "\\?\" (an extended-length prefix on Windows).
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view text);

}  // namespace app_lib
