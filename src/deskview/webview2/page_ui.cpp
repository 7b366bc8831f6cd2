#include "deskview/webview2/page_ui.hpp"

#include <memory>
#include <utility>

#include "deskview/log.hpp"
#include "deskview/webview2/com_handler.hpp"
#include "deskview/webview2/downloads.hpp"
#include "deskview/webview2/engine_keys.hpp"
#include "deskview/webview2/engine_menu.hpp"
#include "deskview/webview2/engine_request.hpp"
#include "deskview/webview2/host_window.hpp"
#include "deskview/webview2/question_dialog.hpp"
#include "platform/win32/text.hpp"

namespace deskview::webview2 {
namespace {

using platform::win32::widen;

std::wstring take_wide(LPWSTR raw) { return widen(take_string(raw)); }

ScriptQuestion question_of(ScriptDialogKind kind) {
    switch (kind) {
        case script_dialog_confirm: return ScriptQuestion::confirm;
        case script_dialog_prompt: return ScriptQuestion::prompt;
        case script_dialog_beforeunload: return ScriptQuestion::leave;
        default: return ScriptQuestion::alert;
    }
}

HRESULT ask(ICoreWebView2ScriptDialogOpeningEventArgs* args, EventLoop& loop, const std::function<HWND()>& owner,
            const std::wstring& title) {
    ScriptDialogKind kind = script_dialog_alert;
    if (FAILED(args->get_Kind(&kind))) return S_OK;
    LPWSTR raw = nullptr;
    std::wstring message = SUCCEEDED(args->get_Message(&raw)) ? take_wide(raw) : std::wstring();
    raw = nullptr;
    std::wstring proposed = SUCCEEDED(args->get_DefaultText(&raw)) ? take_wide(raw) : std::wstring();
    // The engine waits for the answer; nothing of ours does: the question is opened from the loop
    // (not inside the engine's event), and the page has its answer when the user gives it.
    ComRef<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(deferral.put())) || !deferral) return S_OK;  // unanswered is cancelled
    loop.post([args = ComRef<ICoreWebView2ScriptDialogOpeningEventArgs>::share(args), deferral, owner, title,
               question = question_of(kind), message = std::move(message), proposed = std::move(proposed)] {
        const HWND window = owner();
        if (window == nullptr) {
            warn_if_failed(deferral->Complete(), "Deferral.Complete");
            return;
        }
        ask_question(window, title, script_question(question, message, proposed),
                     [args, deferral, question](const Answer& answer) {
                         // An alert has no answer: however the user closed it, it was seen.
                         const bool seen = question == ScriptQuestion::alert && !answer.unanswered;
                         if (answer.accepted || seen) {
                             if (question == ScriptQuestion::prompt)
                                 warn_if_failed(args->put_ResultText(answer.text.c_str()), "put_ResultText");
                             warn_if_failed(args->Accept(), "ScriptDialogOpeningEventArgs.Accept");
                         }
                         warn_if_failed(deferral->Complete(), "Deferral.Complete");
                     });
    });
    return S_OK;
}

HRESULT press(ICoreWebView2AcceleratorKeyPressedEventArgs* args, const std::function<HWND()>& owner,
              const std::function<bool()>& print_key) {
    KeyEventKind kind = key_up;
    UINT key = 0;
    if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return S_OK;
    if (kind != key_down && kind != system_key_down) return S_OK;
    INT lparam = 0;
    warn_if_failed(args->get_KeyEventLParam(&lparam), "AcceleratorKeyPressedEventArgs.get_KeyEventLParam");
    const KeyChord chord = chord_of(key, lparam);
    if (closes_window(chord)) {
        // Ours alone: the engine does nothing with it that the window would hear of. The close
        // is posted, never run inside the engine's event, which is waiting for this handler.
        warn_if_failed(args->put_Handled(TRUE), "AcceleratorKeyPressedEventArgs.put_Handled");
        post_close_key(owner());
        return S_OK;
    }
    const bool printed_by_us = prints_page(chord) && print_key && print_key();
    if (!printed_by_us && !engine_key_turned_off(chord)) return S_OK;
    // Handled would keep the key from the page as well; where the runtime can, only the engine's
    // own action is turned off.
    if (const auto newer = query<ICoreWebView2AcceleratorKeyPressedEventArgs2>(args)) {
        warn_if_failed(newer->put_IsBrowserAcceleratorKeyEnabled(FALSE),
                       "AcceleratorKeyPressedEventArgs.put_IsBrowserAcceleratorKeyEnabled");
    } else {
        warn_if_failed(args->put_Handled(TRUE), "AcceleratorKeyPressedEventArgs.put_Handled");
    }
    return S_OK;
}

}  // namespace

void warn_if_failed(HRESULT result, std::string_view what) {
    if (FAILED(result)) log::warn(log::kTarget, "{}", engine_failure(what, result));
}

void give_page_the_keyboard(ICoreWebView2Controller* controller) {
    if (controller != nullptr) warn_if_failed(controller->MoveFocus(move_focus_programmatic), "MoveFocus");
}

void configure_page(ICoreWebView2* view, const PageUiOptions& options) {
    ComRef<ICoreWebView2Settings> settings;
    if (FAILED(view->get_Settings(settings.put())) || !settings) return;
    warn_if_failed(settings->put_IsScriptEnabled(options.scripts_enabled), "put_IsScriptEnabled");
    warn_if_failed(settings->put_IsWebMessageEnabled(options.page_messages), "put_IsWebMessageEnabled");
    warn_if_failed(settings->put_AreDevToolsEnabled(options.devtools), "put_AreDevToolsEnabled");
    // The window is the application, not a browser: no link addresses in its corner.
    warn_if_failed(settings->put_IsStatusBarEnabled(FALSE), "put_IsStatusBarEnabled");
    // Pages reach native code through the command gate and nothing else.
    warn_if_failed(settings->put_AreHostObjectsAllowed(FALSE), "put_AreHostObjectsAllowed");
    warn_if_failed(settings->put_IsZoomControlEnabled(options.zoom_hotkeys), "put_IsZoomControlEnabled");
    // A failed load is the application's to explain, in its own words: the engine's English page
    // must never stand in a window of ours, not even for a moment.
    warn_if_failed(settings->put_IsBuiltInErrorPageEnabled(FALSE), "put_IsBuiltInErrorPageEnabled");
    // A page's alert, confirm and prompt are asked with our own dialogs (attach_page_ui), titled
    // with the application's name instead of the page's address.
    warn_if_failed(settings->put_AreDefaultScriptDialogsEnabled(FALSE), "put_AreDefaultScriptDialogsEnabled");
}

void attach_page_ui(ICoreWebView2Controller* controller, ICoreWebView2* view, EventLoop& loop,
                    std::function<HWND()> owner, const PageUiOptions& options, std::function<bool()> print_key) {
    EventRegistrationToken token{};
    take_downloads(view, loop, owner, options.dialog_title);
    trim_context_menus(view, options.devtools);
    auto on_dialog = make_handler<ICoreWebView2ScriptDialogOpeningEventHandler>(
        [&loop, owner, title = options.dialog_title](
            ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) {
            return args == nullptr ? S_OK : ask(args, loop, owner, title);
        });
    warn_if_failed(view->add_ScriptDialogOpening(on_dialog.get(), &token), "add_ScriptDialogOpening");
    auto on_key = make_handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
        [owner = std::move(owner), print_key = std::move(print_key)](
            ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
            return args == nullptr ? S_OK : press(args, owner, print_key);
        });
    warn_if_failed(controller->add_AcceleratorKeyPressed(on_key.get(), &token), "add_AcceleratorKeyPressed");
}

}  // namespace deskview::webview2
