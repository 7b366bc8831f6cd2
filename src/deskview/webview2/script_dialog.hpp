#pragma once
// A page's alert, confirm, prompt and leave-page question, asked with a dialog of our own: titled
// with the application's name (never the page's address), its buttons in Chinese whatever the
// system's language, modal to the page's window and centred on it. Win32 code only.

#include <windows.h>

#include <string>

namespace deskview::webview2 {

enum class ScriptQuestion { alert, confirm, prompt, leave };

struct ScriptAnswer {
    bool accepted = false;  // OK (or "leave"); an alert counts as accepted however it is closed
    std::wstring text;      // what the user typed, for a prompt
};

// Asks the user and returns the answer. Runs a modal loop: the thread's posted work, timers and
// other windows' messages go on meanwhile. The owner going away counts as cancelled.
[[nodiscard]] ScriptAnswer ask_script_question(HWND owner, const std::wstring& title, ScriptQuestion question,
                                               const std::wstring& message, const std::wstring& proposed);

}  // namespace deskview::webview2
