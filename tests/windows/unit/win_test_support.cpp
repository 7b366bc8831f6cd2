/*
 * Launches a helper process and observes it from the outside, through its output and its process
 * state. Output passes from the child's drain callback into one string guarded by a mutex, which
 * waiting code polls by copying. A child object is polled for its state, while a process known by
 * id is opened and waited on through a handle. Temporary folders live as long as their object.
 */
#include "win_test_support.hpp"

#include <thread>

namespace wintest {

std::filesystem::path helper() {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
    return std::filesystem::path(std::wstring(buffer, length)).parent_path() / L"platform_win_helper.exe";
}

platform::Result<platform::Child> start_helper(const std::vector<std::string>& args,
                                               const std::filesystem::path& working_dir, platform::Job* job) {
    platform::LaunchOptions options;
    options.program = helper();
    options.args = args;
    options.working_dir = working_dir;
    options.job = job;
    return platform::spawn(options);
}

void Output::attach(platform::Child& child) {
    // The callback keeps `this`, so the Output must outlive any call the child's drain makes to
    // it.
    child.drain_output([this](std::string_view chunk) {
        const std::lock_guard lock(mutex_);
        text_.append(chunk);
    });
}

std::string Output::text() const {
    const std::lock_guard lock(mutex_);
    return text_;
}

bool Output::wait_for(const std::string& needle, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Searching the whole text, not single chunks, finds a needle split across two chunks,
        // such as "rea" then "dy".
        if (text().find(needle) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look catches text that came during the final sleep, and gives a zero timeout its
    // single check.
    return text().find(needle) != std::string::npos;
}

bool wait_exited(const platform::Child& child, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (child.poll() == platform::ProcessState::running) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool still_running_after(DWORD pid, std::chrono::milliseconds timeout) {
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return false;  // gone (or never was)
    const DWORD waited = ::WaitForSingleObject(process, static_cast<DWORD>(timeout.count()));
    ::CloseHandle(process);
    // An ended process signals its handle, so only a wait that times out means it still runs.
    return waited == WAIT_TIMEOUT;
}

void terminate(DWORD pid) {
    const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (process == nullptr) return;
    ::TerminateProcess(process, 9);
    ::CloseHandle(process);
}

HeldProcess::HeldProcess(DWORD pid)
    : handle_(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid)) {}

bool HeldProcess::running_after(std::chrono::milliseconds timeout) const {
    // If the open failed, the handle is empty and the answer is false at once.
    return handle_ && ::WaitForSingleObject(handle_.get(), static_cast<DWORD>(timeout.count())) == WAIT_TIMEOUT;
}

void HeldProcess::end() const {
    if (handle_) ::TerminateProcess(handle_.get(), 9);
}

bool running_under_wine() {
    // Wine's ntdll exports its version; Windows' does not.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TempDir::TempDir(const std::wstring& name) {
    // Name "x" in process 12 at tick 500 gives "x-12-500".
    path_ = std::filesystem::temp_directory_path() /
            (name + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(::GetTickCount64()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload reports failures without throwing, since an exception leaving a
    // destructor would end the test program.
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace wintest
