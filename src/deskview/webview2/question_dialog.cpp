#include "deskview/webview2/question_dialog.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "deskview/webview2/event_loop.hpp"

namespace deskview::webview2 {
namespace {

constexpr WORD kMessageId = 100;
constexpr WORD kEntryId = 101;
constexpr WORD kOtherId = 102;

// Dialog units: the layout before the message is measured.
constexpr short kWidth = 280;
constexpr short kMargin = 10;
constexpr short kLine = 10;       // one line of the message
constexpr short kEntryHeight = 14;
constexpr short kButtonWidth = 56;
constexpr short kButtonHeight = 15;
constexpr short kGap = 6;

// The system's predefined control classes, by atom.
constexpr WORD kButtonClass = 0x0080;
constexpr WORD kEditClass = 0x0081;
constexpr WORD kStaticClass = 0x0082;

// A dialog template in memory: the header, then its items, each on a DWORD boundary.
class DialogTemplate {
public:
    DialogTemplate(const std::wstring& title, short height, WORD items) {
        put_dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT);
        put_dword(0);
        words_.push_back(items);
        put_rect(0, 0, kWidth, height);
        words_.push_back(0);  // no menu
        words_.push_back(0);  // the standard dialog class
        put_text(title);
        words_.push_back(9);  // points
        put_text(L"Microsoft YaHei UI");
    }

    void add(WORD control_class, WORD id, DWORD style, short x, short y, short cx, short cy, const std::wstring& text) {
        if (words_.size() % 2 != 0) words_.push_back(0);
        put_dword(WS_CHILD | WS_VISIBLE | style);
        put_dword(0);
        put_rect(x, y, cx, cy);
        words_.push_back(id);
        words_.push_back(0xFFFF);
        words_.push_back(control_class);
        put_text(text);
        words_.push_back(0);  // no creation data
    }

    [[nodiscard]] const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

private:
    void put_dword(DWORD value) {
        words_.push_back(LOWORD(value));
        words_.push_back(HIWORD(value));
    }
    void put_rect(short x, short y, short cx, short cy) {
        for (const short value : {x, y, cx, cy}) words_.push_back(static_cast<WORD>(value));
    }
    void put_text(const std::wstring& text) {
        words_.insert(words_.end(), text.begin(), text.end());
        words_.push_back(0);
    }

    std::vector<WORD> words_;  // WORD-aligned storage, as the template's parts are
};

// An open question: what the dialog shows and whom it answers. Owned by the dialog, deleted with
// it (WM_NCDESTROY).
struct OpenQuestion {
    Question question;
    HWND owner = nullptr;
    std::function<void(Answer)> answered;  // emptied once it has run
};

// The owners disabled by an open question, once for each (UI thread only): a window asked twice
// (its page and a download, say) is enabled again only when its last question goes.
std::vector<HWND>& disabled_owners() {
    static std::vector<HWND> owners;
    return owners;
}

void disable_owner(HWND owner) {
    disabled_owners().push_back(owner);
    ::EnableWindow(owner, FALSE);
}

void release_owner(HWND owner) {
    auto& owners = disabled_owners();
    const auto found = std::find(owners.begin(), owners.end(), owner);
    if (found == owners.end()) return;
    owners.erase(found);
    if (std::find(owners.begin(), owners.end(), owner) == owners.end()) ::EnableWindow(owner, TRUE);
}

// What the dialog holds when the user answers with `id`.
Answer answer_of(HWND dialog, const OpenQuestion& open, WORD id) {
    Answer answer;
    answer.accepted = id == IDOK;
    answer.other = id == kOtherId;
    if (id == IDOK && open.question.entry) {
        const HWND entry = ::GetDlgItem(dialog, kEntryId);
        const int length = ::GetWindowTextLengthW(entry);
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        text.resize(static_cast<std::size_t>(::GetWindowTextW(entry, text.data(), length + 1)));
        answer.text = std::move(text);
    }
    return answer;
}

// Moves `id` down by `dy` pixels.
void shift_down(HWND dialog, int id, int dy) {
    const HWND item = ::GetDlgItem(dialog, id);
    if (item == nullptr) return;
    RECT where{};
    ::GetWindowRect(item, &where);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&where), 2);
    ::SetWindowPos(item, nullptr, where.left, where.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Makes the message as tall as its text (within the screen), moves what is below it, and puts
// the dialog in the middle of its owner.
void fit(HWND dialog, const std::wstring& text) {
    const HWND message = ::GetDlgItem(dialog, kMessageId);
    RECT box{};
    ::GetWindowRect(message, &box);
    const int width = box.right - box.left;
    const int height = box.bottom - box.top;
    const HDC dc = ::GetDC(message);
    const HGDIOBJ before = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(message, WM_GETFONT, 0, 0)));
    RECT measured{0, 0, width, 0};
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measured, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL);
    ::SelectObject(dc, before);
    ::ReleaseDC(message, dc);

    const HMONITOR monitor = ::MonitorFromWindow(dialog, MONITOR_DEFAULTTONEAREST);
    MONITORINFO screen{};
    screen.cbSize = sizeof screen;
    ::GetMonitorInfoW(monitor, &screen);
    const int room = (screen.rcWork.bottom - screen.rcWork.top) / 2;
    const int grow = std::clamp(static_cast<int>(measured.bottom) - height, 0, room);
    RECT frame{};
    ::GetWindowRect(dialog, &frame);
    if (grow > 0) {
        ::SetWindowPos(message, nullptr, 0, 0, width, height + grow, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        for (const int id : {static_cast<int>(kEntryId), IDOK, static_cast<int>(kOtherId), IDCANCEL}) shift_down(dialog, id, grow);
        frame.bottom += grow;
    }
    RECT around = screen.rcWork;
    if (const HWND owner = ::GetWindow(dialog, GW_OWNER); owner != nullptr && ::IsWindowVisible(owner))
        ::GetWindowRect(owner, &around);
    const int w = frame.right - frame.left;
    const int h = frame.bottom - frame.top;
    const auto within = [](long middle, long low, long high) {
        return static_cast<int>(std::clamp(middle, low, std::max(low, high)));
    };
    const int x = within((around.left + around.right - w) / 2, screen.rcWork.left, screen.rcWork.right - w);
    const int y = within((around.top + around.bottom - h) / 2, screen.rcWork.top, screen.rcWork.bottom - h);
    ::SetWindowPos(dialog, nullptr, x, y, w, h, SWP_NOZORDER);
}

INT_PTR CALLBACK dialog_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* open = reinterpret_cast<OpenQuestion*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        open = reinterpret_cast<std::unique_ptr<OpenQuestion>*>(lparam)->release();
        ::SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(open));
        route_dialog_messages(dialog);
        ::SetDlgItemTextW(dialog, kMessageId, open->question.message.c_str());
        fit(dialog, open->question.message);
        if (open->question.entry) {
            const HWND entry = ::GetDlgItem(dialog, kEntryId);
            ::SetWindowTextW(entry, open->question.entry->c_str());
            ::SendMessageW(entry, EM_SETSEL, 0, -1);
            ::SetFocus(entry);
            return FALSE;  // the focus is set
        }
        if (open->question.cancel_is_default) {
            ::SendMessageW(dialog, DM_SETDEFID, IDCANCEL, 0);
            ::SetFocus(::GetDlgItem(dialog, IDCANCEL));
            return FALSE;
        }
        return TRUE;
    }
    case WM_COMMAND: {
        const WORD id = LOWORD(wparam);
        if (open == nullptr || (id != IDOK && id != IDCANCEL && id != kOtherId) || !open->answered) return FALSE;
        Answer answer = answer_of(dialog, *open, id);
        auto answered = std::exchange(open->answered, nullptr);
        // Enabled first, as a modal dialog's owner is: the system activates it when the dialog
        // goes, instead of some other program's window.
        release_owner(open->owner);
        ::DestroyWindow(dialog);
        answered(std::move(answer));
        return TRUE;
    }
    case WM_NCDESTROY: {
        stop_routing_dialog_messages(dialog);
        const std::unique_ptr<OpenQuestion> gone(open);
        ::SetWindowLongPtrW(dialog, DWLP_USER, 0);
        if (gone && gone->answered) {
            // Destroyed unanswered: its owner is going away.
            release_owner(gone->owner);
            Answer answer;
            answer.unanswered = true;
            std::exchange(gone->answered, nullptr)(std::move(answer));
        }
        return FALSE;
    }
    default:
        return FALSE;
    }
}

}  // namespace

Question script_question(ScriptQuestion kind, const std::wstring& message, const std::wstring& proposed) {
    Question question;
    question.message = message;
    switch (kind) {
        case ScriptQuestion::alert: question.cancel.clear(); break;
        case ScriptQuestion::confirm: break;
        case ScriptQuestion::prompt: question.entry = proposed; break;
        case ScriptQuestion::leave:
            question.message = L"要离开此页面吗？您所做的更改可能不会保存。";
            question.ok = L"离开";
            question.cancel = L"留下";
            break;
    }
    return question;
}

void ask_question(HWND owner, const std::wstring& title, const Question& question,
                  std::function<void(Answer)> answered) {
    const bool one_button = question.cancel.empty();
    const short text_width = kWidth - 2 * kMargin;
    const short message_height = 2 * kLine;
    short y = kMargin + message_height + kGap;
    const short entry_y = y;
    if (question.entry) y = static_cast<short>(y + kEntryHeight + kGap);
    const short button_y = y;
    const short height = static_cast<short>(button_y + kButtonHeight + kMargin);

    const bool other = !question.other.empty() && !one_button;
    DialogTemplate dialog(title, height,
                          static_cast<WORD>(2 + (question.entry ? 1 : 0) + (one_button ? 0 : 1) + (other ? 1 : 0)));
    dialog.add(kStaticClass, kMessageId, SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, kMargin, kMargin, text_width,
               message_height, L"");
    if (question.entry)
        dialog.add(kEditClass, kEntryId, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, kMargin, entry_y, text_width,
                   kEntryHeight, L"");
    // OK first, then the third answer, then Cancel, all at the right; Escape is Cancel.
    const short cancel_x = kWidth - kMargin - kButtonWidth;
    const short other_x = static_cast<short>(cancel_x - kGap - kButtonWidth);
    const short ok_x = one_button ? cancel_x : static_cast<short>((other ? other_x : cancel_x) - kGap - kButtonWidth);
    const DWORD ok_style = question.cancel_is_default ? BS_PUSHBUTTON : BS_DEFPUSHBUTTON;
    dialog.add(kButtonClass, IDOK, WS_TABSTOP | ok_style, ok_x, button_y, kButtonWidth, kButtonHeight, question.ok);
    if (other)
        dialog.add(kButtonClass, kOtherId, WS_TABSTOP | BS_PUSHBUTTON, other_x, button_y, kButtonWidth, kButtonHeight,
                   question.other);
    if (!one_button)
        dialog.add(kButtonClass, IDCANCEL, WS_TABSTOP | (question.cancel_is_default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
                   cancel_x, button_y, kButtonWidth, kButtonHeight, question.cancel);

    // Taken over by the dialog at WM_INITDIALOG, which then answers whatever happens to it.
    auto open = std::make_unique<OpenQuestion>(OpenQuestion{question, owner, std::move(answered)});
    const HWND made = ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr), dialog.get(), owner, dialog_procedure,
                                                   reinterpret_cast<LPARAM>(&open));
    if (open) {
        // No dialog came to be: nobody asked, nobody answered.
        Answer none;
        none.unanswered = true;
        std::exchange(open->answered, nullptr)(std::move(none));
        return;
    }
    if (made == nullptr) return;  // made and gone already, answered on its way out
    disable_owner(owner);
    ::ShowWindow(made, SW_SHOW);
}

}  // namespace deskview::webview2
