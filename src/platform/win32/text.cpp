// UTF-8 <-> UTF-16 by hand rather than with MultiByteToWideChar/WideCharToMultiByte: how those
// treat unpaired surrogates and malformed bytes has changed between Windows versions (and Wine
// follows yet another), while the shell must show the same U+FFFD everywhere.

#include "platform/win32/text.hpp"

#include "platform/utf8_encode.hpp"

#include <cstdint>

namespace platform::win32 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the UTF-8 sequence at the front of `text`. Returns the code point and how many bytes it
// took; a malformed sequence yields U+FFFD for its first byte only, so decoding resynchronises on
// the next one.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto continuation = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    if (lead >= 0xC2 && lead <= 0xDF && continuation(1)) {
        return {static_cast<char32_t>(((lead & 0x1F) << 6) | (byte(1) & 0x3F)), 2};
    }
    if (lead >= 0xE0 && lead <= 0xEF && continuation(1) && continuation(2)) {
        const bool overlong = lead == 0xE0 && byte(1) < 0xA0;
        const bool surrogate = lead == 0xED && byte(1) > 0x9F;
        if (!overlong && !surrogate) {
            return {static_cast<char32_t>(((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F)), 3};
        }
    }
    if (lead >= 0xF0 && lead <= 0xF4 && continuation(1) && continuation(2) && continuation(3)) {
        const bool overlong = lead == 0xF0 && byte(1) < 0x90;
        const bool too_high = lead == 0xF4 && byte(1) > 0x8F;
        if (!overlong && !too_high) {
            return {static_cast<char32_t>(((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                                          (byte(3) & 0x3F)),
                    4};
        }
    }
    return {kReplacement, 1};
}

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::wstring widen(std::string_view utf8) {
    std::wstring out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const auto [c, length] = decode_utf8(utf8);
        utf8.remove_prefix(length);
        if (c < 0x10000) {
            out += static_cast<wchar_t>(c);
        } else {
            const char32_t v = c - 0x10000;
            out += static_cast<wchar_t>(0xD800 + (v >> 10));
            out += static_cast<wchar_t>(0xDC00 + (v & 0x3FF));
        }
    }
    return out;
}

std::string narrow(std::wstring_view utf16) {
    std::string out;
    out.reserve(utf16.size() * 3);
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(utf16[i]));
        if (is_high_surrogate(unit) && i + 1 < utf16.size()) {
            const auto next = static_cast<char32_t>(static_cast<std::uint16_t>(utf16[i + 1]));
            if (is_low_surrogate(next)) {
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        // A surrogate that is not half of a pair (possible in NTFS names) has no UTF-8 form.
        append_utf8(out, is_high_surrogate(unit) || is_low_surrogate(unit) ? kReplacement : unit);
    }
    return out;
}

std::wstring without_verbatim_prefix(std::wstring path) {
    constexpr std::wstring_view kVerbatimUnc = LR"(\\?\UNC\)";
    constexpr std::wstring_view kVerbatim = LR"(\\?\)";
    if (path.starts_with(kVerbatimUnc)) return LR"(\\)" + path.substr(kVerbatimUnc.size());
    if (path.starts_with(kVerbatim)) return path.substr(kVerbatim.size());
    return path;
}

}  // namespace platform::win32
