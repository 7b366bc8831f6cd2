#include "deskview/webview2/engine.hpp"

#include <objbase.h>

#include <atomic>
#include <cwchar>
#include <memory>

#include <fmt/format.h>

#include "deskview/webview2/com_handler.hpp"
#include "deskview/webview2/message_pump.hpp"
#include "platform/win32/error.hpp"
#include "platform/win32/text.hpp"

namespace deskview::webview2 {
namespace {

// A copy of `text` in memory the engine frees (as it does with every string it is handed out).
HRESULT engine_string(const std::wstring& text, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::wmemcpy(copy, text.c_str(), text.size() + 1);
    *out = copy;
    return S_OK;
}

// What we ask of the environment: nothing beyond the defaults, but said explicitly, since the
// engine's creation entry point takes no options object as a refusal.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID requested, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(requested, IID_IUnknown) || IsEqualIID(requested, ICoreWebView2EnvironmentOptions::iid)) {
            AddRef();
            *object = static_cast<ICoreWebView2EnvironmentOptions*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return engine_string(arguments_, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
        arguments_ = value != nullptr ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return engine_string(language_, value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
        language_ = value != nullptr ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return engine_string(target_version_, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
        target_version_ = value != nullptr ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (allow == nullptr) return E_POINTER;
        *allow = allow_single_sign_on_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
        allow_single_sign_on_ = allow;
        return S_OK;
    }

private:
    ~EnvironmentOptions() = default;
    std::atomic<ULONG> references_{1};
    std::wstring arguments_, language_, target_version_ = kTargetBrowserVersion;
    BOOL allow_single_sign_on_ = FALSE;
};

}  // namespace

std::string engine_failure(std::string_view what, HRESULT result) {
    const auto code = static_cast<DWORD>(result);
    return fmt::format("{}: {} (0x{:08X})", what, platform::win32::windows_error(code).message, code);
}

platform::Result<Engine, std::string> Engine::load(const EngineLocation& location) {
    const std::string shown = platform::win32::narrow(location.library.native());
    // The library's own dependencies lie beside it, not beside our program.
    HMODULE library = ::LoadLibraryExW(location.library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr)
        return fmt::format("无法加载 WebView2 运行时 {}: {}", shown, platform::last_error().message);
    // Pinned: no FreeLibrary, ours or anyone's, can take it away while the engine still runs.
    HMODULE pinned = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, location.library.c_str(), &pinned);
    auto create = reinterpret_cast<CreateEnvironmentInternal>(
        reinterpret_cast<void*>(::GetProcAddress(library, kCreateEnvironmentExport)));
    if (create == nullptr)
        return fmt::format("WebView2 运行时 {} 没有入口 {}: {}", shown, kCreateEnvironmentExport,
                           platform::last_error().message);
    return Engine(create, location.kind);
}

platform::Result<ComPtr<ICoreWebView2Environment>, std::string> Engine::create_environment(
    const std::filesystem::path& user_data_folder, std::chrono::milliseconds budget) const {
    // Shared with the handler: the engine may still answer after we have stopped waiting.
    struct Outcome {
        bool done = false;
        HRESULT result = E_FAIL;
        ComPtr<ICoreWebView2Environment> environment;
    };
    auto outcome = std::make_shared<Outcome>();
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [outcome](HRESULT result, ICoreWebView2Environment* created) -> HRESULT {
            outcome->done = true;
            outcome->result = result;
            outcome->environment = ComPtr<ICoreWebView2Environment>::copy(created);
            return S_OK;
        });
    const auto options = ComPtr<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions);
    const HRESULT started = create_(true, static_cast<int>(kind_), user_data_folder.c_str(), options.get(), handler.get());
    if (FAILED(started)) return engine_failure("WebView2 运行时拒绝创建环境", started);
    if (!pump_until([&] { return outcome->done; }, budget))
        return fmt::format("WebView2 运行时在 {} 秒内没有创建环境", budget.count() / 1000);
    if (FAILED(outcome->result)) return engine_failure("WebView2 运行时创建环境失败", outcome->result);
    if (!outcome->environment) return std::string("WebView2 运行时创建环境失败: 没有返回环境");
    return std::move(outcome->environment);
}

}  // namespace deskview::webview2
