#pragma once
// PLACEHOLDER until the host window lands: the interface the web-view window is written against.
#include <windows.h>
#include <functional>
#include <memory>
#include "deskview/context.hpp"
#include "platform/result.hpp"
namespace deskview::webview2 {
class HostWindow {
public:
    struct Events {
        std::function<void()> close_requested;
        std::function<void(RECT client)> resized;
        std::function<void(int x, int y)> moved;
        std::function<void(bool focused)> focus_changed;
        std::function<void(double scale)> scale_changed;
        std::function<void()> destroyed;
    };
    static platform::Result<std::unique_ptr<HostWindow>> create(const WindowSpec& declaration, Events events);
    HWND hwnd() const noexcept;
    RECT client_rect() const;
    void show();
    void focus();
    void set_icons(HICON big, HICON small);
    void close();
    ~HostWindow();
};
}
