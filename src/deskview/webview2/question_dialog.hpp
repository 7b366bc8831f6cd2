#pragma once
// The questions a window asks with a dialog of our own: a page's alert, confirm, prompt and
// leave-page question, and our own (replace an existing file?). Titled with the application's
// name (never a page's address), its buttons in Chinese whatever the system's language, centred
// on the window, which cannot be used while the question is open. The dialog is modeless: no
// loop of its own runs while it waits, so the supervisor's work (a restart, a notice, the end of
// the session) runs from the runtime's one loop as always, never inside the question. Win32 code
// only.

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace deskview::webview2 {

struct Question {
    std::wstring message;
    std::wstring ok = L"确定";
    std::wstring cancel = L"取消";       // empty: the OK button alone
    std::wstring other;                 // a third answer, between OK and Cancel; empty: none
    bool cancel_is_default = false;      // Enter answers Cancel: for a yes that cannot be undone
    std::optional<std::wstring> entry;  // a line to type in, with the text proposed
};

struct Answer {
    bool accepted = false;    // OK; Cancel, Escape and the close box are not
    bool other = false;       // the third answer
    std::wstring text;        // what the line held, when there is one
    bool unanswered = false;  // cancelled without the user: the owner went away, or no dialog could be shown
};

// Opens the question over `owner` and returns at once. `answered` runs exactly once: from the
// dialog's button (Enter, Escape and the close box included) with the user's answer; or, not
// accepted and `unanswered`, while the owner is being destroyed (its owned windows go first) or,
// inside this call, when the dialog cannot be made. The owner is disabled while the question is
// open and enabled again just before the dialog goes, so that it is active again afterwards.
// Enter, Escape and Tab reach the dialog through the runtime's loop (EventLoop::run). UI thread.
void ask_question(HWND owner, const std::wstring& title, const Question& question,
                  std::function<void(Answer)> answered);

enum class ScriptQuestion { alert, confirm, prompt, leave };

// A page's question as ours: the leave-page question in our words, with 离开 / 留下.
[[nodiscard]] Question script_question(ScriptQuestion kind, const std::wstring& message, const std::wstring& proposed);

}  // namespace deskview::webview2
