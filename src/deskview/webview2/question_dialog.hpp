#pragma once
// The questions a window asks with a dialog of our own: a page's alert, confirm, prompt and
// leave-page question, and our own (replace an existing file?). Titled with the application's
// name (never a page's address), its buttons in Chinese whatever the system's language, modal to
// the window and centred on it. Win32 code only.

#include <windows.h>

#include <optional>
#include <string>

namespace deskview::webview2 {

struct Question {
    std::wstring message;
    std::wstring ok = L"确定";
    std::wstring cancel = L"取消";       // empty: the OK button alone
    bool cancel_is_default = false;      // Enter answers Cancel: for a yes that cannot be undone
    std::optional<std::wstring> entry;  // a line to type in, with the text proposed
};

struct Answer {
    bool accepted = false;  // OK; Cancel, Escape and the close box are not
    std::wstring text;      // what the line held, when there is one
};

// Asks the user and returns the answer. Runs a modal loop: the thread's posted work, timers and
// other windows' messages go on meanwhile. The owner going away counts as cancelled.
[[nodiscard]] Answer ask_question(HWND owner, const std::wstring& title, const Question& question);

enum class ScriptQuestion { alert, confirm, prompt, leave };

// A page's question as ours: the leave-page question in our words, with 离开 / 留下.
[[nodiscard]] Question script_question(ScriptQuestion kind, const std::wstring& message, const std::wstring& proposed);

}  // namespace deskview::webview2
