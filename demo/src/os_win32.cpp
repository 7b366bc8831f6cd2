#include <windows.h>
#include <shellapi.h>

#include "os.hpp"

namespace demo {
namespace {

std::string to_utf8(const wchar_t* text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string out(static_cast<std::size_t>(size - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace

std::vector<std::string> command_line_arguments(int, char**) {
    // The command line as the system keeps it (UTF-16), split by the C runtime's rules.
    int count = 0;
    wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; words != nullptr && i < count; ++i) args.push_back(to_utf8(words[i]));
    ::LocalFree(words);
    return args;
}

// Windows has no SIGPIPE: a write to a broken pipe simply fails.
void survive_broken_pipes() {}

unsigned long current_process_id() { return ::GetCurrentProcessId(); }

// Windows has one set of process ids, and no /proc to read another process's command line from.
std::string pid_namespace() { return {}; }
std::vector<std::string> command_line_of(unsigned long) { return {}; }

// "N": not inherited.
std::FILE* open_for_append(const std::filesystem::path& path) { return ::_wfopen(path.c_str(), L"abN"); }

std::tm local_parts(std::time_t seconds) {
    std::tm parts{};
    ::localtime_s(&parts, &seconds);  // the thread-safe form: requests are served on many threads
    return parts;
}

}  // namespace demo
