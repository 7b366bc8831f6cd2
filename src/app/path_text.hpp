#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace app_lib {

// A path as text for people: its UTF-8 form, with every byte sequence that is not UTF-8
// replaced by U+FFFD, and without a leading "\\?\" (an extended-length prefix on Windows).
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

// A path's own text in UTF-8, for handing it on (as an argument, say): on Linux its bytes as they
// are, on Windows its UTF-16 name converted. Unlike path_text, nothing is replaced.
[[nodiscard]] std::string path_utf8(const std::filesystem::path& path);

// The path named by UTF-8 `text`. (A path made from a plain std::string would read it in the
// system's narrow code page on Windows, losing every character outside it.)
[[nodiscard]] std::filesystem::path utf8_path(std::string_view text);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view text);

}  // namespace app_lib
