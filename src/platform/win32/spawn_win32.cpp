// spawn(): CreateProcessW with the child's standard streams set up and nothing else inherited.
//
// CreateProcessW with bInheritHandles would hand the child every inheritable handle of the
// shell, whatever other code made inheritable. An explicit handle list
// (PROC_THREAD_ATTRIBUTE_HANDLE_LIST) limits it to the three standard streams.

#include <windows.h>

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/process.hpp"
#include "platform/win32/child_impl.hpp"
#include "platform/win32/command_line.hpp"
#include "platform/win32/error.hpp"
#include "platform/win32/output_pipe.hpp"
#include "platform/win32/text.hpp"

namespace platform {
namespace win32 {
namespace {

struct Command {
    std::wstring program;
    std::wstring line;
    std::wstring working_dir;
};

Result<Command> prepare(const LaunchOptions& options) {
    if (options.program.empty()) return windows_error(ERROR_FILE_NOT_FOUND);
    Command command;
    // A relative program is taken from where the shell stands, not from the child's working
    // folder, and never searched for along PATH: the path means what it says.
    std::error_code failure;
    command.program = std::filesystem::absolute(options.program, failure).wstring();
    if (failure) return windows_error(static_cast<DWORD>(failure.value()));
    command.working_dir = options.working_dir.wstring();
    std::vector<std::wstring> args;
    args.reserve(options.args.size());
    for (const std::string& arg : options.args) args.push_back(widen(arg));
    // A NUL would cut the value short at the API boundary and hand the program a different
    // argument than the caller gave: refuse instead.
    if (holds_nul(command.program) || holds_nul(command.working_dir)) return windows_error(ERROR_INVALID_PARAMETER);
    for (const std::wstring& arg : args) {
        if (holds_nul(arg)) return windows_error(ERROR_INVALID_PARAMETER);
    }
    command.line = command_line(options.program.wstring(), args);
    return command;
}

// An inheritable handle for the child's standard input: a copy of ours (so our own handle's
// inheritance is never changed under another thread), or the null device.
UniqueWinHandle standard_input(StandardInput input) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (input == StandardInput::null_device) {
        return adopt_file_handle(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    const HANDLE ours = ::GetStdHandle(STD_INPUT_HANDLE);
    if (ours == nullptr || ours == INVALID_HANDLE_VALUE) return {};  // a GUI program may have none
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), ours, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        return {};  // then the child has no standard input either
    }
    return UniqueWinHandle(copy);
}

// The attribute list naming the handles the child may inherit.
class HandleList {
public:
    explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;
    ~HandleList() {
        if (ready_) ::DeleteProcThreadAttributeList(list());
    }

    Result<void> build() {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size)) return last_error();
        ready_ = true;
        // The list must stay alive (and unchanged) until CreateProcessW returns.
        if (!::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            return last_error();
        }
        return {};
    }

    [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST list() noexcept {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

private:
    std::vector<HANDLE> handles_;
    std::vector<unsigned char> storage_;
    bool ready_ = false;
};

}  // namespace

Result<Child> start_child(const LaunchOptions& options, StandardInput input) {
    Result<Command> command = prepare(options);
    if (!command) return command.error();
    Result<OutputPipe> out = make_output_pipe();
    if (!out) return out.error();
    Result<OutputPipe> err = make_output_pipe();
    if (!err) return err.error();
    const UniqueWinHandle in = standard_input(input);

    std::vector<HANDLE> inherited{out.value().theirs.get(), err.value().theirs.get()};
    if (in) inherited.push_back(in.get());
    HandleList handles(std::move(inherited));
    if (Result<void> built = handles.build(); !built) return built.error();

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in.get();
    startup.StartupInfo.hStdOutput = out.value().theirs.get();
    startup.StartupInfo.hStdError = err.value().theirs.get();
    startup.lpAttributeList = handles.list();

    PROCESS_INFORMATION started{};
    // CREATE_NO_WINDOW: a console program (the back-end, taskkill) gets no console window that
    // would flash up over the shell. EXTENDED_STARTUPINFO_PRESENT only says the handle list is
    // there. CREATE_SUSPENDED for a program bound for a job: a job only takes in the processes a
    // member starts after it joined, so whatever it started while running outside would outlive
    // the job. The environment is the shell's own.
    const bool suspended = options.job != nullptr;
    const DWORD flags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | (suspended ? CREATE_SUSPENDED : 0);
    Command& prepared = command.value();
    if (!::CreateProcessW(prepared.program.c_str(), prepared.line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                          prepared.working_dir.empty() ? nullptr : prepared.working_dir.c_str(), &startup.StartupInfo,
                          &started)) {
        return last_error();
    }
    UniqueWinHandle thread(started.hThread);
    UniqueWinHandle process(started.hProcess);
    // Our copies of the child's ends would keep the pipes open after it exits.
    out.value().theirs.reset();
    err.value().theirs.reset();
    const DWORD pid = ::GetProcessId(process.get());
    auto impl = std::make_unique<Child::Impl>(std::move(process), pid, std::move(out.value().ours),
                                              std::move(err.value().ours));
    if (suspended) impl->suspended_thread = std::move(thread);
    return Child(std::move(impl));
}

Result<void> resume(Child::Impl& child) {
    const UniqueWinHandle thread = std::move(child.suspended_thread);
    if (!thread) return {};
    if (::ResumeThread(thread.get()) != static_cast<DWORD>(-1)) return {};
    const Error failure = last_error();
    ::TerminateProcess(child.process.get(), 1);
    return failure;
}

}  // namespace win32

Result<Child> spawn(const LaunchOptions& options) { return win32::start_child(options, win32::StandardInput::inherit); }

}  // namespace platform
