/*
 * Fills both standard streams with numbered filler lines. Each piece is built in memory as one
 * string, then written and flushed before the other stream gets its turn.
 */
#include "flood.hpp"

#include <cstdio>
#include <string>

namespace demo {
namespace {

constexpr std::size_t line_length = 64;
constexpr std::size_t piece_size = 64 * 1024;
constexpr std::size_t lines_per_piece = piece_size / line_length;

// One piece of numbered lines of exactly line_length bytes each, so a piece is exactly piece_size.
std::string piece(const char* stream_name, std::size_t first_line) {
    std::string text;
    text.reserve(piece_size);
    char line[line_length + 1];
    for (std::size_t i = 0; i < lines_per_piece; ++i) {
        const int prefix = std::snprintf(line, sizeof line, "flood %s line %09zu ", stream_name, first_line + i);
        std::string padded(line, static_cast<std::size_t>(prefix));
        padded.resize(line_length - 1, '.');
        text += padded;
        text += '\n';
    }
    return text;
}

void write_piece(std::FILE* stream, const std::string& text) {
    // The stream's error flag stays set after a failed write, so later pieces for it are skipped.
    if (std::ferror(stream)) return;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

void flood_standard_streams(unsigned mib) {
    // 2 MiB gives 2 * 16 = 32 pieces per stream, with lines numbered 0 to 32767.
    const std::size_t pieces = static_cast<std::size_t>(mib) * (1024 * 1024 / piece_size);
    for (std::size_t n = 0; n < pieces; ++n) {
        write_piece(stdout, piece("stdout", n * lines_per_piece));
        write_piece(stderr, piece("stderr", n * lines_per_piece));
    }
}

}  // namespace demo
