#pragma once
// The runtime's event loop on the UI thread: a plain GetMessage loop, and a message-only window of
// its own that runs work posted from any thread, timers and waits on kernel objects. Work arrives
// as messages to that window, so it also runs while a modal loop (a message box, a window being
// dragged) holds the thread. Win32 code only.
//
// Nothing of ours runs a loop of its own: our dialogs are modeless (their keys are routed here),
// and waits are sources of this loop. The one exception is the system's file dialog
// (IFileSaveDialog::Show, for a download's place): a modal loop of the system's, inside the posted
// work that opened it, which runs this loop's posted work, timers, watches and window messages
// meanwhile (though not our dialogs' keys). webview2_runtime.hpp says why that is safe and what
// must tolerate it.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "deskview/runtime.hpp"
#include "platform/result.hpp"

namespace deskview::webview2 {

// A modeless dialog of ours, open from its WM_INITDIALOG to its WM_NCDESTROY: while it is open
// the loop hands it its keyboard messages (IsDialogMessage), so Tab, Enter and Escape work in it
// as in a modal one. UI thread only.
void route_dialog_messages(HWND dialog);
void stop_routing_dialog_messages(HWND dialog);

class EventLoop : public std::enable_shared_from_this<EventLoop> {
public:
    // Made on the thread that will run it.
    [[nodiscard]] static platform::Result<std::shared_ptr<EventLoop>> create();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Dispatches the thread's messages until quit() (or a WM_QUIT from anywhere). Once quit()
    // was called, nothing posted, timed or watched runs any more: not what was queued before the
    // quit message was read, and not in a message box shown after the loop.
    void run();
    void quit();

    // Any thread.
    void post(std::function<void()> work);
    [[nodiscard]] ScheduledPtr start_timer(std::chrono::milliseconds delay, std::function<void()> work);
    // Calls `on_signalled` on the loop once `object` (a process handle, an event) is signalled. The object
    // must stay open as long as the watch lives.
    [[nodiscard]] ScheduledPtr watch(HANDLE object, std::function<void()> on_signalled);

private:
    class Timer;
    class Watch;
    EventLoop() = default;
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void run_posted();
    // Runs and forgets the work registered under `id`, if it is still there.
    void fire(std::uintptr_t id);
    void forget(std::uintptr_t id);
    [[nodiscard]] std::uintptr_t remember(std::function<void()> work);

    std::mutex mutex_;  // guards window_ (for other threads' posts), posted_ and ended_
    HWND window_ = nullptr;
    std::deque<std::function<void()>> posted_;
    bool ended_ = false;
    bool running_ = false;
    // quit() was called: the quit message is only read once the queue is empty, and nothing
    // queued meanwhile may run.
    bool quitting_ = false;
    bool quit_early_ = false;
    // Timers and watches that have not fired, by id (loop thread only).
    std::map<std::uintptr_t, std::function<void()>> pending_;
    std::uintptr_t next_id_ = 1;
};

}  // namespace deskview::webview2
