#pragma once
// Writing a code point as UTF-8, where text is converted by hand (UTF-16 from Windows' files and
// calls), so that every such conversion encodes alike.

#include <string>

namespace platform {

// Appends `code_point` (at most U+10FFFF, no surrogate) to `out` as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace platform
