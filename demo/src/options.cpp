/*
 * Reads the command line into an Options value in one pass over the arguments. Each argument is
 * split at '=' where it has the long form, its name picks a branch, and the branch fetches a value
 * through a helper that may consume the following argument too. The first bad argument ends the
 * pass with a Problem; whether the port was given at all can only be judged after the loop,
 * because the order is free.
 */
#include "options.hpp"

#include <charconv>
#include <optional>
#include <string_view>

namespace demo {
namespace {

// Checks the range before narrowing, since the cast alone would turn 65536 into 0, which is itself
// a valid request for any free port. Signs, blanks and trailing characters are refused.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

Outcome<Options> parse_options(const std::vector<std::string>& args) {
    Options options;
    // Presence needs its own flag: port 0 is both the default and a value the user may give.
    bool have_port = false;
    bool have_data_dir = false;
    bool have_no_heartbeat = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        std::string_view name = arg;
        std::optional<std::string_view> inline_value;
        // Only the first '=' splits, so "--data-dir=a=b" keeps "a=b" as its value.
        if (const auto equals = arg.find('='); arg.starts_with("--") && equals != std::string_view::npos) {
            name = arg.substr(0, equals);
            inline_value = arg.substr(equals + 1);
        }
        // Takes the option's value from after '=' or from the next argument.
        const auto value = [&]() -> std::optional<std::string_view> {
            // An empty value after '=' still counts as given, so "--port=" does not swallow the
            // next argument.
            if (inline_value) return inline_value;
            // Moving i here makes the loop skip the argument just taken as a value.
            if (i + 1 < args.size()) return std::string_view(args[++i]);
            return std::nullopt;
        };
        const auto twice = [&](bool& seen) {
            const bool was = seen;
            seen = true;
            return was;
        };

        if (name == "--help" || name == "-h") {
            // The scan goes on after this, so a bad argument elsewhere is still reported instead
            // of the help.
            options.help = true;
        } else if (name == "--port") {
            if (twice(have_port)) return Problem{"--port 重复给出"};
            const auto text = value();
            if (!text) return Problem{"--port 缺少端口号"};
            const auto port = parse_port(*text);
            if (!port) return Problem{"--port 的值无效: " + std::string(*text)};
            options.port = *port;
        } else if (name == "--data-dir") {
            if (twice(have_data_dir)) return Problem{"--data-dir 重复给出"};
            const auto text = value();
            if (!text || text->empty()) return Problem{"--data-dir 缺少目录"};
            // As UTF-8 on every system: a narrow string would be read in the ANSI code page on Windows.
            options.data_dir = std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text->data()), text->size()));
        } else if (name == "--no-heartbeat-exit" && !inline_value) {
            if (twice(have_no_heartbeat)) return Problem{"--no-heartbeat-exit 重复给出"};
            options.no_heartbeat_exit = true;
        } else {
            return Problem{"未知参数: " + std::string(arg)};
        }
    }
    if (!have_port && !options.help) return Problem{"缺少必需参数 --port"};
    return options;
}

const char* usage_text() {
    return "用法: inventory-backend --port <端口> [--data-dir <数据目录>] [--no-heartbeat-exit]\n"
           "  --port <端口>         在 127.0.0.1 的该端口上提供服务 (0 = 任选空闲端口)\n"
           "  --data-dir <数据目录> 存放 inventory.json 的目录, 不存在时自动创建 (默认: data)\n"
           "  --no-heartbeat-exit   不因缺少页面心跳而退出\n"
           "环境变量 DEMO_BACKEND_MODE, DEMO_BACKEND_RECORD: 见 README.md\n";
}

}  // namespace demo
