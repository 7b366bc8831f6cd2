// The instance claim on Windows: a mutex in the session's namespace, named after the application
// and the user, and a message-only window of a class of that name, which later starts find and
// send their request to.

#include <windows.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/instance.hpp"
#include "platform/win32/error.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/unique_win_handle.hpp"
#include "platform/win32/unique_window.hpp"

namespace platform {
namespace {

// A window of our own class, so a message of the application's range is ours to define.
// wParam: how long the sender waits (ms); lParam: GetTickCount() when it sent the request.
constexpr UINT kForwardRequest = WM_APP + 1;
constexpr LRESULT kAnswered = 1;

struct LocalFreeDeleter {
    void operator()(void* memory) const noexcept { ::LocalFree(memory); }
};

Result<std::wstring> user_sid() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return last_error();
    const UniqueWinHandle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return last_error();
    std::vector<std::byte> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return last_error();
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return last_error();
    const std::unique_ptr<wchar_t, LocalFreeDeleter> owned(text);
    return std::wstring(text);
}

// One name for the mutex (under Local\) and the window class: two users in one session (a
// program run as another user) each get their own instance.
Result<std::wstring> instance_name(std::string_view identifier) {
    // A backslash would name another namespace or fail the mutex; NUL would cut the name short.
    if (identifier.empty() || identifier.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos)
        return win32::windows_error(ERROR_INVALID_NAME);
    auto sid = user_sid();
    if (!sid) return sid.error();
    return win32::widen(identifier) + L".instance." + sid.value();
}

}  // namespace

struct InstanceClaim::State {
    // Declared first, so it is given up last: the window is gone before another start can win.
    UniqueWinHandle mutex;
    UniqueWindow window;
    Error window_error;
    std::function<void()> on_request;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        window.reset();
        // Owned by the thread that claimed it; a release from anywhere else fails and the handle's
        // close below leaves the mutex abandoned, which the next claim takes as free all the same.
        if (mutex) ::ReleaseMutex(mutex.get());
    }

    static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* self = reinterpret_cast<State*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (message != kForwardRequest || self == nullptr) return ::DefWindowProcW(hwnd, message, wparam, lparam);
        // A send that timed out is still delivered once this thread reads its messages again: by
        // then the sender has given up, and the request is dropped.
        const DWORD age = ::GetTickCount() - static_cast<DWORD>(lparam);
        if (age > static_cast<DWORD>(wparam) || !self->on_request) return 0;
        self->on_request();
        return kAnswered;
    }

    void open_window(const std::wstring& class_name) {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &State::window_procedure;
        window_class.hInstance = ::GetModuleHandleW(nullptr);
        window_class.lpszClassName = class_name.c_str();
        // An earlier claim of this process registered it already.
        if (::RegisterClassExW(&window_class) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            window_error = last_error();
            return;
        }
        // Message-only: never shown, never enumerated with the desktop's windows, found only by
        // a search among message-only windows for its class.
        window = UniqueWindow(::CreateWindowExW(0, class_name.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                                ::GetModuleHandleW(nullptr), nullptr));
        if (!window) {
            window_error = last_error();
            return;
        }
        ::SetWindowLongPtrW(window.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
};

InstanceClaim::InstanceClaim(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
InstanceClaim::InstanceClaim(InstanceClaim&&) noexcept = default;
InstanceClaim& InstanceClaim::operator=(InstanceClaim&&) noexcept = default;
InstanceClaim::~InstanceClaim() = default;

Result<void> InstanceClaim::serve(std::function<void()> on_request) {
    if (!state_->window) return state_->window_error;
    state_->on_request = std::move(on_request);
    return {};
}

// Requests come as messages to the claim's window, dispatched by whatever loop runs the thread.
std::optional<IoWait> InstanceClaim::requests() const noexcept { return std::nullopt; }

bool InstanceClaim::take_requests() { return false; }

Result<std::optional<InstanceClaim>> claim_instance(std::string_view identifier) {
    auto name = instance_name(identifier);
    if (!name) return name.error();
    auto state = std::make_unique<InstanceClaim::State>();
    state->mutex = UniqueWinHandle(::CreateMutexW(nullptr, FALSE, (L"Local\\" + name.value()).c_str()));
    if (!state->mutex) return last_error();
    // Owning the mutex, not its mere existence, is the claim: a start that is only looking holds
    // a handle to it for a moment too.
    switch (::WaitForSingleObject(state->mutex.get(), 0)) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED:  // the holder ended without giving it up: a crash, or killed
            break;
        case WAIT_TIMEOUT:
            return std::optional<InstanceClaim>();
        default:
            return last_error();
    }
    state->open_window(name.value());
    return std::optional<InstanceClaim>(InstanceClaim(std::move(state)));
}

Result<void> request_forward(std::string_view identifier, std::chrono::milliseconds budget) {
    auto name = instance_name(identifier);
    if (!name) return name.error();
    const HWND target = ::FindWindowExW(HWND_MESSAGE, nullptr, name.value().c_str(), nullptr);
    if (target == nullptr) return win32::windows_error(ERROR_NOT_FOUND);
    DWORD holder = 0;
    ::GetWindowThreadProcessId(target, &holder);
    // The user just started us, so we may take the foreground; the holder may not, unless we
    // hand it on. Without it the holder still comes forward, only the system may flash it instead.
    ::AllowSetForegroundWindow(holder);
    const auto wait = static_cast<UINT>(budget.count());
    DWORD_PTR answer = 0;
    if (::SendMessageTimeoutW(target, kForwardRequest, static_cast<WPARAM>(wait), static_cast<LPARAM>(::GetTickCount()),
                              SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT, wait, &answer) == 0) {
        const DWORD error = ::GetLastError();
        return win32::windows_error(error != ERROR_SUCCESS ? error : ERROR_TIMEOUT);
    }
    if (answer != static_cast<DWORD_PTR>(kAnswered)) return win32::windows_error(ERROR_BUSY);
    return {};
}

}  // namespace platform
