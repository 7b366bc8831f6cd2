#include "deskview/webview2/downloads.hpp"

#include <shobjidl.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "deskview/download_file.hpp"
#include "deskview/download_log.hpp"
#include "deskview/log.hpp"
#include "deskview/webview2/com_handler.hpp"
#include "deskview/webview2/engine_request.hpp"
#include "deskview/webview2/page_ui.hpp"
#include "deskview/webview2/question_dialog.hpp"
#include "platform/paths.hpp"
#include "platform/win32/text.hpp"

namespace deskview::webview2 {
namespace {

using platform::win32::narrow;
using platform::win32::widen;

// The save dialog: the path chosen, or nothing when the user cancelled (or it could not be shown,
// which is logged).
std::optional<std::filesystem::path> ask_save_path(HWND owner, const std::filesystem::path& folder,
                                                   const std::wstring& name) {
    IFileSaveDialog* raw = nullptr;
    if (const HRESULT made = ::CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                                IID_PPV_ARGS(&raw));
        FAILED(made)) {
        log::warn(log::kTarget, "{}", engine_failure("无法打开保存对话框", made));
        return std::nullopt;
    }
    const auto dialog = ComRef<IFileSaveDialog>::adopt(raw);
    dialog->SetTitle(L"保存文件");
    dialog->SetOkButtonLabel(L"保存");
    dialog->SetFileNameLabel(L"文件名:");
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // Replacing a file is our own question, in our words.
    dialog->SetOptions((options | FOS_FORCEFILESYSTEM | FOS_NOREADONLYRETURN | FOS_PATHMUSTEXIST) &
                       ~FOS_OVERWRITEPROMPT);
    IShellItem* place = nullptr;
    if (SUCCEEDED(::SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_PPV_ARGS(&place)))) {
        const auto held = ComRef<IShellItem>::adopt(place);
        dialog->SetFolder(held.get());
    }
    dialog->SetFileName(name.c_str());
    if (FAILED(dialog->Show(owner))) return std::nullopt;  // cancelled
    IShellItem* chosen = nullptr;
    if (FAILED(dialog->GetResult(&chosen)) || chosen == nullptr) return std::nullopt;
    const auto result = ComRef<IShellItem>::adopt(chosen);
    LPWSTR path = nullptr;
    if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &path)) || path == nullptr) return std::nullopt;
    std::filesystem::path picked(path);
    ::CoTaskMemFree(path);
    return picked;
}

// Where the user wants the download, asked until the answer is a free name or a yes to replacing
// a file; nothing when the user cancelled.
std::optional<std::filesystem::path> choose_path(HWND owner, const std::wstring& title, std::filesystem::path folder,
                                                 std::string name) {
    std::wstring proposed = platform::utf8_path(free_file_name(folder, name)).wstring();
    for (;;) {
        auto chosen = ask_save_path(owner, folder, proposed);
        if (!chosen || !path_taken(*chosen)) return chosen;
        Question replace;
        replace.message = widen(replace_question(platform::path_utf8(chosen->filename())));
        replace.ok = L"替换";
        replace.cancel_is_default = true;
        if (ask_question(owner, title, replace).accepted) return chosen;
        // Back to the save dialog, where the user was.
        folder = chosen->parent_path();
        proposed = chosen->filename().wstring();
    }
}

// Logs the download's end, once.
class DownloadWatch {
public:
    explicit DownloadWatch(std::string name) : name_(std::move(name)) {}

    void changed(ICoreWebView2DownloadOperation* operation) {
        DownloadState state = download_in_progress;
        if (logged_ || FAILED(operation->get_State(&state)) || state == download_in_progress) return;
        logged_ = true;
        INT64 received = -1;
        const std::optional<std::uint64_t> bytes =
            SUCCEEDED(operation->get_BytesReceived(&received)) && received >= 0
                ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(received))
                : std::nullopt;
        if (state == download_completed) {
            LPWSTR raw = nullptr;
            const std::string path = SUCCEEDED(operation->get_ResultFilePath(&raw)) ? take_string(raw) : std::string();
            log::info(log::kTarget, "{}", download_log_line(name_, bytes, {DownloadOutcome::Kind::saved, path}));
            return;
        }
        int reason = 0;
        operation->get_InterruptReason(&reason);
        log::warn(log::kTarget, "{}",
                  download_log_line(name_, bytes, {DownloadOutcome::Kind::failed, fmt::format("下载中断 (原因 {})", reason)}));
    }

private:
    std::string name_;
    bool logged_ = false;
};

HRESULT start(ICoreWebView2DownloadStartingEventArgs* args, EventLoop& loop, const std::function<HWND()>& owner,
              const std::wstring& title) {
    ComRef<ICoreWebView2DownloadOperation> operation;
    if (FAILED(args->get_DownloadOperation(operation.put())) || !operation) return S_OK;
    LPWSTR raw = nullptr;
    const std::filesystem::path proposed =
        SUCCEEDED(args->get_ResultFilePath(&raw)) ? platform::utf8_path(take_string(raw)) : std::filesystem::path();
    const std::string name = download_file_name(platform::path_utf8(proposed.filename()));
    ComRef<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(deferral.put())) || !deferral) return S_OK;
    loop.post([args = ComRef<ICoreWebView2DownloadStartingEventArgs>::share(args), operation, deferral, owner, title,
               folder = proposed.parent_path(), name] {
        const HWND window = owner();
        const auto chosen = window != nullptr ? choose_path(window, title, folder, name) : std::nullopt;
        // Ours from here: no download bar of the engine's.
        warn_if_failed(args->put_Handled(TRUE), "DownloadStartingEventArgs.put_Handled");
        if (!chosen) {
            warn_if_failed(args->put_Cancel(TRUE), "DownloadStartingEventArgs.put_Cancel");
            log::info(log::kTarget, "{}", download_log_line(name, std::nullopt, {DownloadOutcome::Kind::cancelled, {}}));
        } else {
            warn_if_failed(args->put_ResultFilePath(chosen->c_str()), "DownloadStartingEventArgs.put_ResultFilePath");
            auto watch = std::make_shared<DownloadWatch>(name);
            auto on_state = make_handler<ICoreWebView2StateChangedEventHandler>(
                [watch](ICoreWebView2DownloadOperation* sender, IUnknown*) {
                    if (sender != nullptr) watch->changed(sender);
                    return S_OK;
                });
            EventRegistrationToken token{};
            warn_if_failed(operation->add_StateChanged(on_state.get(), &token), "add_StateChanged");
        }
        warn_if_failed(deferral->Complete(), "Deferral.Complete");
    });
    return S_OK;
}

}  // namespace

void take_downloads(ICoreWebView2* view, EventLoop& loop, std::function<HWND()> owner, std::wstring title) {
    const auto newer = query<ICoreWebView2_4>(view);
    if (!newer) {
        static bool said = false;
        if (!std::exchange(said, true))
            log::warn(log::kTarget, "WebView2 运行时版本较旧，下载由其自带的下载栏处理");
        return;
    }
    auto on_download = make_handler<ICoreWebView2DownloadStartingEventHandler>(
        [&loop, owner = std::move(owner), title = std::move(title)](ICoreWebView2*,
                                                                    ICoreWebView2DownloadStartingEventArgs* args) {
            return args == nullptr ? S_OK : start(args, loop, owner, title);
        });
    EventRegistrationToken token{};
    warn_if_failed(newer->add_DownloadStarting(on_download.get(), &token), "add_DownloadStarting");
}

}  // namespace deskview::webview2
