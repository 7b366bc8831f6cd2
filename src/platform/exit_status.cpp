/*
 * Turns a process's exit status into a short Chinese phrase, adding the signal's name where the
 * table has one.
 */
#include <csignal>
#include <string>

#include "platform/process.hpp"

namespace platform {
namespace {

// The usual name of a signal that commonly ends a server, or nothing.
const char* signal_name(int number) {
    switch (number) {
#ifdef SIGKILL
        // Windows' <csignal> defines none of these five, so SIGKILL's presence decides for the
        // group; the signals after the #endif are standard C.
        case SIGKILL: return "SIGKILL";
        case SIGHUP: return "SIGHUP";
        case SIGQUIT: return "SIGQUIT";
        case SIGBUS: return "SIGBUS";
        case SIGPIPE: return "SIGPIPE";
#endif
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        case SIGSEGV: return "SIGSEGV";
        case SIGABRT: return "SIGABRT";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        default: return nullptr;
    }
}

}  // namespace

std::string describe(const ExitStatus& status) {
    if (status.kind == ExitStatus::Kind::code) return "退出码 " + std::to_string(status.value);
    std::string text = "信号 " + std::to_string(status.value);
    // Signal 11 on Linux gives "信号 11 (SIGSEGV)"; a number without a name keeps just "信号 " and the
    // number.
    if (const char* name = signal_name(status.value)) text += std::string(" (") + name + ")";
    return text;
}

}  // namespace platform
