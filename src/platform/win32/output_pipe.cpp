#include "platform/win32/output_pipe.hpp"

#include <atomic>
#include <string>

#include "platform/win32/error.hpp"

namespace platform::win32 {
namespace {

constexpr DWORD kBufferSize = 64 * 1024;
// FILE_FLAG_FIRST_PIPE_INSTANCE fails when someone already took the name; a few fresh names later
// a squatter would have to have guessed them all.
constexpr int kAttempts = 8;

std::wstring fresh_name() {
    static std::atomic<unsigned long long> counter{0};
    return L"\\\\.\\pipe\\child-output." + std::to_wstring(::GetCurrentProcessId()) + L"." +
           std::to_wstring(counter.fetch_add(1)) + L"." + std::to_wstring(::GetTickCount64());
}

}  // namespace

Result<OutputPipe> make_output_pipe() {
    DWORD failure = ERROR_PIPE_BUSY;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::wstring name = fresh_name();
        OutputPipe pipe;
        pipe.ours = adopt_file_handle(::CreateNamedPipeW(
            name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, kBufferSize, 0,
            nullptr));
        if (!pipe.ours) {
            failure = ::GetLastError();
            if (failure == ERROR_ACCESS_DENIED || failure == ERROR_PIPE_BUSY) continue;  // name taken
            return windows_error(failure);
        }
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        // Opening the client end connects it; with one instance allowed, nobody else can now.
        pipe.theirs = adopt_file_handle(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING,
                                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!pipe.theirs) {
            failure = ::GetLastError();
            // Someone connected between the two calls: that pipe is theirs now, not ours.
            if (failure == ERROR_PIPE_BUSY) continue;
            return windows_error(failure);
        }
        return pipe;
    }
    return windows_error(failure);
}

}  // namespace platform::win32
