// inventory-backend: the demo stand-in for the inventory server. See README.md for its command
// line and the test behaviours chosen by DEMO_BACKEND_MODE.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "console.hpp"
#include "descendants.hpp"
#include "flood.hpp"
#include "hang_listener.hpp"
#include "http_server.hpp"
#include "inventory.hpp"
#include "modes.hpp"
#include "options.hpp"
#include "os.hpp"
#include "record.hpp"

namespace {

using namespace demo;

// Exit codes: 2 for a command line or environment the program cannot work with, 1 for a failure
// while starting up (data folder, port), and whatever exit:N asks for.
constexpr int exit_usage = 2;
constexpr int exit_failure = 1;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string working_folder() {
    std::error_code error;
    const auto folder = std::filesystem::current_path(error);
    return error ? std::string() : folder.string();
}

std::string seconds_text(std::chrono::milliseconds duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1fs", static_cast<double>(duration.count()) / 1000.0);
    return text;
}

// Runs after the port is bound or, for the silent listener, as soon as it is.
OnListening announce(Recorder& recorder) {
    return [&recorder](std::uint16_t port) {
        recorder.write({{"event", "listening"}, {"port", port}});
        print_line(stdout, "正在监听 http://" + std::string(listen_host) + ":" + std::to_string(port));
    };
}

void exit_later(std::chrono::steady_clock::time_point when) {
    std::thread([when] {
        std::this_thread::sleep_until(when);
        print_line(stderr, "测试模式 exit-after: 到时自行退出");
        // Straight out, as a crashing server would: no clean-up of the server's threads.
        std::_Exit(0);
    }).detach();
}

int run(const std::vector<std::string>& args, std::chrono::steady_clock::time_point started) {
    const std::string mode_text = environment("DEMO_BACKEND_MODE");

    Recorder recorder;
    if (const std::string record_path = environment("DEMO_BACKEND_RECORD"); !record_path.empty()) {
        auto opened = Recorder::open(record_path);
        if (!opened) {
            print_line(stderr, opened.error().message);
            return exit_usage;
        }
        recorder = std::move(opened).value();
    }
    // Written before anything is checked: a test wants to see how we were started even when the
    // start goes wrong.
    recorder.write({{"event", "start"},
                    {"pid", current_process_id()},
                    {"pid_namespace", pid_namespace()},
                    {"proc_cmdline", command_line_of(current_process_id())},
                    {"argv", args},
                    {"cwd", working_folder()},
                    {"mode", mode_text}});

    const auto parsed = parse_options(args);
    if (!parsed) {
        print_line(stderr, parsed.error().message);
        std::fputs(usage_text(), stderr);
        return exit_usage;
    }
    const Options& options = parsed.value();
    if (options.help) {
        std::fputs(usage_text(), stdout);
        return 0;
    }
    const auto parsed_modes = parse_modes(mode_text);
    if (!parsed_modes) {
        print_line(stderr, parsed_modes.error().message);
        return exit_usage;
    }
    const Modes& modes = parsed_modes.value();

    if (modes.exit_code) {
        print_line(stderr, "测试模式 exit: 以退出码 " + std::to_string(*modes.exit_code) + " 立即退出");
        return *modes.exit_code;
    }
    print_line(stdout, "进销存演示后端启动中 (pid " + std::to_string(current_process_id()) + ", 数据目录 " +
                           options.data_dir.string() + (mode_text.empty() ? "" : ", 测试模式 " + mode_text) + ")");
    if (options.no_heartbeat_exit) print_line(stdout, "已关闭心跳退出: 页面无心跳时继续运行");

    if (modes.flood_mib) {
        print_line(stderr, "测试模式 flood: 向标准输出和标准错误各写入 " + std::to_string(*modes.flood_mib) + " MiB");
        flood_standard_streams(*modes.flood_mib);
    }

    const auto inventory = load_or_create_inventory(options.data_dir, std::chrono::system_clock::now());
    if (!inventory) {
        print_line(stderr, inventory.error().message);
        return exit_failure;
    }
    print_line(stdout, "已载入数据: 商品 " + std::to_string(inventory.value().products.size()) + " 种, 出入库记录 " +
                           std::to_string(inventory.value().movements.size()) + " 笔");

    if (modes.bind_delay) {
        print_line(stderr, "测试模式 bind-delay: " + seconds_text(*modes.bind_delay) + " 后再绑定端口");
        std::this_thread::sleep_for(*modes.bind_delay);
    }
    // Before any thread exists (the exit timer, the server's pool): the descendants run on after
    // fork() without exec, which is only sound in a single-threaded process.
    if (modes.grandchild) {
        const auto descendants = spawn_sleeping_descendants();
        if (!descendants) {
            print_line(stderr, descendants.error().message);
            return exit_failure;
        }
        const Descendants& d = descendants.value();
        recorder.write({{"event", "descendants"},
                        {"child", d.child},
                        {"setsid_grandchild", d.setsid_grandchild},
                        {"pid_namespace", pid_namespace()}});
        print_line(stderr, "测试模式 grandchild: 子进程 " + std::to_string(d.child) + ", 脱离会话的孙进程 " +
                               std::to_string(d.setsid_grandchild));
    }
    if (modes.exit_after) exit_later(started + *modes.exit_after);

    const auto served = modes.hang ? serve_silently(options.port, announce(recorder))
                                   : serve_http({options.port, inventory.value(), modes, recorder, started},
                                                announce(recorder));
    if (!served) {
        print_line(stderr, served.error().message);
        return exit_failure;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    survive_broken_pipes();
    const std::vector<std::string> args = command_line_arguments(argc, argv);
    if (const auto descendant = run_as_descendant(args)) return *descendant;
    return run(args, started);
}
