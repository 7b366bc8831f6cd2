// platform_win_helper: the process the Win32 platform tests start. One job per run, chosen by the
// first argument:
//
//   echo [args...]          prints {"argv": [...], "cwd": "..."} (UTF-8 JSON) on standard output
//   flood <MiB>             writes <MiB> MiB to standard output and as much to standard error, in
//                           alternating 64 KiB pieces, then exits 0
//   sleep                   sleeps until killed
//   exit <code>             exits with <code>
//   probe-handle <value>    exits 0 if <value> (a handle number) names an open handle here, else 3
//   sleeper-parent          starts "sleep" as its own child, prints the child's id, sleeps (a
//                           program that starts a child at once, as a self-unpacking launcher does)
//   job-owner               puts a "sleeper-parent" into a kill-on-close job of its own, prints
//                           the sleeper-parent's id and then its child's, and sleeps (a stand-in
//                           shell that a test can end by force)
//   listen <address> <port> listens on <address> (IPv6 ones IPv6-only), prints "listening <pid>"
//                           and sleeps
//   listen-child <address> <port>
//                           starts "listen" as its own child, passes on its line, sleeps (a
//                           launcher whose child is the server)
//   claim-instance <id>     claims the instance of <id>, prints "claimed" (or "held" when another
//                           process has it) and sleeps, keeping it until it is ended
//
// Copied under the name taskkill.exe it does none of that: it leaves the file "planted-ran" beside
// itself and exits, the stand-in for a program planted where a bare name would be searched.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/instance.hpp"
#include "platform/job.hpp"
#include "platform/process.hpp"
#include "platform/win32/text.hpp"

namespace {

using platform::win32::narrow;

std::wstring self_path() {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
    return std::wstring(buffer, length);
}

void write_out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

[[noreturn]] void sleep_forever() {
    for (;;) ::Sleep(INFINITE);
}

int echo(const std::vector<std::string>& args) {
    wchar_t cwd[MAX_PATH * 4];
    const DWORD length = ::GetCurrentDirectoryW(MAX_PATH * 4, cwd);
    const nlohmann::json out{{"argv", args}, {"cwd", narrow(std::wstring(cwd, length))}};
    write_out(out.dump() + "\n");
    return 0;
}

int flood(unsigned mib) {
    const std::string piece(64 * 1024, 'x');
    for (unsigned n = 0; n < mib * 16; ++n) {
        std::fwrite(piece.data(), 1, piece.size(), stdout);
        std::fflush(stdout);
        std::fwrite(piece.data(), 1, piece.size(), stderr);
        std::fflush(stderr);
    }
    return 0;
}

platform::Child start_self(std::vector<std::string> args, platform::Job* job = nullptr) {
    platform::LaunchOptions options;
    options.program = self_path();
    options.args = std::move(args);
    options.job = job;
    auto child = platform::spawn(options);
    if (!child) {
        std::fprintf(stderr, "spawn failed: %s\n", child.error().message.c_str());
        std::exit(4);
    }
    return std::move(child).value();
}

int sleeper_parent() {
    platform::Child child = start_self({"sleep"});
    write_out(std::to_string(child.pid()) + "\n");
    sleep_forever();
}

int job_owner() {
    auto job = platform::Job::create();
    if (!job) return 5;
    // Started for the job: it runs, and starts its child, only once it is a member.
    platform::Child parent = start_self({"sleeper-parent"}, &job.value());
    if (!job.value().assign(parent)) return 6;
    std::string line;
    parent.drain_output([&line](std::string_view chunk) { line.append(chunk); });
    write_out(std::to_string(parent.pid()) + "\n");
    for (int i = 0; i < 500 && line.find('\n') == std::string::npos; ++i) ::Sleep(10);
    write_out(line);
    sleep_forever();
}

int listen_on(const std::string& address, const std::string& port) {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return 7;
    const bool ipv6 = address.find(':') != std::string::npos;
    const SOCKET listener = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return 7;
    sockaddr_storage where{};
    int size = 0;
    const auto number = static_cast<u_short>(std::stoul(port));
    if (ipv6) {
        DWORD only = 1;
        ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only), sizeof only);
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&where);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(number);
        ::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr);
        size = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&where);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(number);
        ::inet_pton(AF_INET, address.c_str(), &in4->sin_addr);
        size = sizeof *in4;
    }
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&where), size) != 0 || ::listen(listener, 4) != 0) return 8;
    write_out("listening " + std::to_string(::GetCurrentProcessId()) + "\n");
    sleep_forever();
}

int listen_child(const std::string& address, const std::string& port) {
    platform::Child child = start_self({"listen", address, port});
    std::string line;
    std::mutex mutex;
    child.drain_output([&](std::string_view chunk) {
        const std::lock_guard<std::mutex> lock(mutex);
        line.append(chunk);
    });
    for (int i = 0; i < 1000; ++i) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (line.find('\n') != std::string::npos) break;
        }
        ::Sleep(10);
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        write_out(line);
    }
    sleep_forever();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));
    const std::wstring self = self_path();
    if (self.size() >= 13 && _wcsicmp(self.c_str() + self.size() - 13, L"\\taskkill.exe") == 0) {
        std::FILE* file = ::_wfopen((self.substr(0, self.size() - 12) + L"planted-ran").c_str(), L"wb");
        if (file != nullptr) std::fclose(file);
        return 0;
    }
    if (args.empty()) return 2;
    const std::string& mode = args[0];
    if (mode == "echo") return echo({args.begin() + 1, args.end()});
    if (mode == "flood" && args.size() == 2) return flood(static_cast<unsigned>(std::stoul(args[1])));
    if (mode == "sleep") sleep_forever();
    if (mode == "exit" && args.size() == 2) return std::stoi(args[1]);
    if (mode == "probe-handle" && args.size() == 2) {
        const auto value = static_cast<std::uintptr_t>(std::stoull(args[1]));
        DWORD flags = 0;
        return ::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 0 : 3;
    }
    if (mode == "sleeper-parent") return sleeper_parent();
    if (mode == "job-owner") return job_owner();
    if (mode == "listen" && args.size() == 3) return listen_on(args[1], args[2]);
    if (mode == "listen-child" && args.size() == 3) return listen_child(args[1], args[2]);
    if (mode == "claim-instance" && args.size() == 2) {
        auto claim = platform::claim_instance(args[1]);
        if (!claim) return 3;
        write_out(claim.value() ? "claimed\n" : "held\n");
        sleep_forever();
    }
    return 2;
}
