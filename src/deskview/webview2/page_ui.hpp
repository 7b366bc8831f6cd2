#pragma once
// What a web view's page may ask of the window it is in, answered the same way in every window of
// ours (the declared ones and their pop-ups): the engine's settings for it, its alert, confirm and
// prompt, and the engine's own keys. Win32 code only.

#include <windows.h>

#include <functional>
#include <string>

#include "deskview/webview2/event_loop.hpp"
#include "deskview/webview2/webview2_interfaces.hpp"

namespace deskview::webview2 {

struct PageUiOptions {
    std::wstring dialog_title;  // titles the page's dialogs
    bool scripts_enabled = true;
    bool devtools = false;
    bool zoom_hotkeys = false;
    bool page_messages = false;  // whether the page may post messages to us at all
};

// The engine's settings for a page of ours: no status bar showing addresses, no host objects, no
// engine error page, the engine's own dialogs off (ours answer), the rest as `options` say.
void configure_page(ICoreWebView2* view, const PageUiOptions& options);

// Answers the page's dialogs with ours (question_dialog.hpp), titled as `options` say, over
// `owner()` (null when the window is gone: the question counts as cancelled; so does the window
// going while the question is open), takes its downloads over (downloads.hpp),
// turns off the engine's keys that engine_keys.hpp names and trims its context menu
// (engine_menu.hpp); Alt+F4 pressed in the page closes the window as it does anywhere else.
// Ctrl+P asks `print_key` (page_printing.hpp) first: when it prints the page itself (true), the
// engine's own print is turned off for the key.
void attach_page_ui(ICoreWebView2Controller* controller, ICoreWebView2* view, EventLoop& loop,
                    std::function<HWND()> owner, const PageUiOptions& options, std::function<bool()> print_key);

// Gives the web view the keyboard, and its page the focus where it last had it (nothing without a
// web view). The window itself has nothing to type into.
void give_page_the_keyboard(ICoreWebView2Controller* controller);

// A warning in the log for an engine call that failed.
void warn_if_failed(HRESULT result, std::string_view what);

}  // namespace deskview::webview2
