#include "deskview/gtk/bridge_token.hpp"

#include <fmt/format.h>

#include <random>

namespace deskview {

const std::string& bridge_token() {
    // random_device reads the kernel's random source here: 128 bits no page can guess.
    static const std::string token = [] {
        std::random_device source;
        std::string text;
        for (int i = 0; i < 4; ++i) text += fmt::format("{:08x}", source());
        return text;
    }();
    return token;
}

std::optional<std::string_view> without_bridge_token(std::string_view text) {
    const std::string& token = bridge_token();
    if (text.size() <= token.size() || text[token.size()] != '\n') return std::nullopt;
    // Compared in full whatever the first difference, so that timing tells a page nothing.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(text[i] ^ token[i]);
    if (difference != 0) return std::nullopt;
    return text.substr(token.size() + 1);
}

}  // namespace deskview
