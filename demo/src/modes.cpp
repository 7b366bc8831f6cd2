/*
 * Turns the text of the test modes into a Modes value. parse_modes cuts the text at commas and
 * passes each token that is not blank to apply, which splits it at its first colon and finds the
 * field that belongs to the name. Tokens with an argument go through a parser that checks the
 * range as well as the syntax. A failure travels back up as text, and the first one ends the
 * parse, so a caller gets either a complete Modes or a Problem.
 */
#include "modes.hpp"

#include <charconv>
#include <cmath>
#include <string>

namespace demo {
namespace {

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The whole text must be one number: from_chars stops at the first character it cannot use, so
// "3s" leaves stop short of end and is refused. It also takes no leading blank or plus sign, and
// no minus for an unsigned Number.
template <class Number>
std::optional<Number> parse_number(std::string_view text) {
    Number value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

// A day is far more than any test waits, and keeps the conversion to milliseconds exact.
constexpr double max_seconds = 86400.0;
constexpr unsigned max_flood_mib = 4096;

std::optional<std::chrono::milliseconds> parse_seconds(std::string_view text) {
    const auto seconds = parse_number<double>(text);
    // from_chars reads "inf" and "nan" as doubles. NaN would pass both comparisons, hence the
    // separate isfinite test.
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0.0 || *seconds > max_seconds) return std::nullopt;
    // Rounds to the nearest millisecond: 0.5 gives 500, 0.0004 gives 0.
    return std::chrono::milliseconds(std::llround(*seconds * 1000.0));
}

std::optional<int> parse_exit_code(std::string_view text) {
    const auto code = parse_number<int>(text);
    if (!code || *code < 0 || *code > 255) return std::nullopt;
    return code;
}

std::optional<unsigned> parse_mib(std::string_view text) {
    const auto mib = parse_number<unsigned>(text);
    if (!mib || *mib > max_flood_mib) return std::nullopt;
    return mib;
}

// Applies one token to `modes`; the text of the failure otherwise.
std::optional<std::string> apply(std::string_view token, Modes& modes) {
    // Without a colon, the npos end makes the whole token the name. "exit:" does have an argument,
    // an empty one, so it fails as invalid rather than missing.
    const auto colon = token.find(':');
    const std::string_view name = trim(token.substr(0, colon));
    const std::optional<std::string_view> arg =
        colon == std::string_view::npos ? std::nullopt : std::optional(trim(token.substr(colon + 1)));
    const std::string quoted = "\"" + std::string(token) + "\"";

    const auto flag = [&](bool& target) -> std::optional<std::string> {
        if (arg) return "测试模式 " + quoted + " 不带参数";
        target = true;
        return std::nullopt;
    };
    const auto valued = [&](auto& target, auto parse, const char* what) -> std::optional<std::string> {
        if (!arg) return "测试模式 " + quoted + " 缺少参数 (" + what + ")";
        const auto value = parse(*arg);
        if (!value) return "测试模式 " + quoted + " 的参数无效 (应为" + what + ")";
        // Reached only with a checked value, so a refused token leaves its field as it was.
        target = *value;
        return std::nullopt;
    };

    if (name == "unhealthy") return valued(modes.unhealthy_for, parse_seconds, "秒数");
    if (name == "no-content") return flag(modes.no_content);
    if (name == "bind-delay") return valued(modes.bind_delay, parse_seconds, "秒数");
    if (name == "hang") return flag(modes.hang);
    if (name == "exit") return valued(modes.exit_code, parse_exit_code, " 0..255 的退出码");
    if (name == "flood") return valued(modes.flood_mib, parse_mib, " MiB 数");
    if (name == "grandchild") return flag(modes.grandchild);
    if (name == "exit-after") return valued(modes.exit_after, parse_seconds, "秒数");
    if (name == "load-beacon") return flag(modes.load_beacon);
    return "未知测试模式: " + quoted;
}

}  // namespace

Outcome<Modes> parse_modes(std::string_view text) {
    Modes modes;
    // The last token has no comma after it, so the loop tests for the end only after applying it.
    // In "unhealthy:3,hang" the comma is at index 11; dropping 12 characters leaves "hang".
    while (true) {
        const auto comma = text.find(',');
        const std::string_view token = trim(text.substr(0, comma));
        if (!token.empty()) {
            if (auto failure = apply(token, modes)) return Problem{std::move(*failure)};
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return modes;
}

}  // namespace demo
