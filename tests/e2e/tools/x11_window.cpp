// x11_window: what the end-to-end tests need to know about, and do to, the shell's top-level
// window on an X server without a window manager (Xvfb).
//
//   x11_window find <exact title> <timeout_ms> [pid]
//                                                 prints the window id (decimal); exit 1 on timeout.
//                                                 With a pid, only a window whose _NET_WM_PID is
//                                                 that pid counts (a display outlives many shells)
//   x11_window info <id>                          prints one JSON object (see print_info)
//   x11_window close <id>                         sends WM_DELETE_WINDOW, as a close button does
//   x11_window iconify <id>                       minimises it as a window manager does: unmapped,
//                                                 WM_STATE Iconic (the client sees an unmap it did
//                                                 not ask for, and takes itself for minimised)
//   x11_window unfocus                            gives the input focus to the root window, as when
//                                                 the user turns to another program
//   x11_window maximize <id> on|off               asks the window manager to maximise the window or to
//                                                 stop (_NET_WM_STATE to the root, as a task bar does)
//   x11_window icon <id> <width>                  prints the pixels of the window's icon image of that
//                                                 width (_NET_WM_ICON), 8 hex digits ARGB each, row by
//                                                 row; exit 1 when it has no image of that width
//
// Without a window manager nothing reparents the application's windows, so its top-levels are
// the root window's direct children and their geometry is exactly what the application asked for.
// With one, a top-level is a child of the manager's frame; find looks there too, and info gives
// the position of the window itself (inside the frame).

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct DisplayCloser {
    void operator()(Display* display) const noexcept { XCloseDisplay(display); }
};
// The connection; closing it flushes whatever requests are still queued.
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
    void operator()(void* data) const noexcept {
        if (data != nullptr) XFree(data);
    }
};
// Memory that Xlib handed us and wants back through XFree.
template <class T>
using XMemory = std::unique_ptr<T, XFreeDeleter>;

// A window that disappears between listing and asking must not end the tool through Xlib's
// default handler (which exits the process); the asking call just reports failure.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

DisplayHandle open_display() {
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display) {
        std::fprintf(stderr, "x11_window: cannot open display %s\n", XDisplayName(nullptr));
        std::exit(2);
    }
    XSetErrorHandler(ignore_x_errors);
    return display;
}

// The raw items of a window property of the given type and format, or nothing.
struct Property {
    XMemory<unsigned char> data;
    unsigned long items = 0;
};

std::optional<Property> read_property(Display* display, Window window, const char* name, Atom type) {
    const Atom property = XInternAtom(display, name, False);
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    // A length of LONG_MAX / 4 longs asks for the whole property in one go.
    if (XGetWindowProperty(display, window, property, 0, 0x1fffffff, False, type, &actual_type, &actual_format,
                           &items, &left, &data) != Success) {
        return std::nullopt;
    }
    Property result{XMemory<unsigned char>(data), items};
    if (actual_type != type) return std::nullopt;
    return result;
}

// _NET_WM_NAME (UTF-8) when set, else WM_NAME.
std::optional<std::string> title_of(Display* display, Window window) {
    if (auto utf8 = read_property(display, window, "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False)))
        return std::string(reinterpret_cast<const char*>(utf8->data.get()), utf8->items);
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        XMemory<char> owned(name);
        return std::string(owned.get());
    }
    return std::nullopt;
}

// _NET_WM_PID, which GTK sets on its top-levels; 0 when missing.
long pid_of(Display* display, Window window) {
    auto pid = read_property(display, window, "_NET_WM_PID", XA_CARDINAL);
    if (!pid || pid->items < 1) return 0;
    return static_cast<long>(*reinterpret_cast<const unsigned long*>(pid->data.get()));
}

std::vector<Window> children_of(Display* display, Window window) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return {};
    XMemory<Window> owned(children);
    return std::vector<Window>(children, children + count);
}

// The root's children, and their children (an application's window inside a manager's frame).
std::vector<Window> top_levels(Display* display) {
    std::vector<Window> windows = children_of(display, DefaultRootWindow(display));
    const std::size_t direct = windows.size();
    for (std::size_t index = 0; index < direct; ++index)
        for (const Window child : children_of(display, windows[index])) windows.push_back(child);
    return windows;
}

// Whether _NET_WM_STATE (set by the window manager) says maximised both ways.
bool is_maximized(Display* display, Window window) {
    auto state = read_property(display, window, "_NET_WM_STATE", XA_ATOM);
    if (!state) return false;
    const auto* atoms = reinterpret_cast<const Atom*>(state->data.get());
    bool vertical = false, horizontal = false;
    for (unsigned long index = 0; index < state->items; ++index) {
        vertical = vertical || atoms[index] == XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
        horizontal = horizontal || atoms[index] == XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    }
    return vertical && horizontal;
}

std::optional<Window> parse_window_id(const char* text) {
    char* end = nullptr;
    const unsigned long long id = std::strtoull(text, &end, 0);
    if (end == text || *end != '\0' || id == 0) return std::nullopt;
    return static_cast<Window>(id);
}

std::optional<long> parse_number(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0) return std::nullopt;
    return value;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out += c;  // UTF-8 passes through unchanged
                }
        }
    }
    return out + "\"";
}

int find(const std::string& title, long timeout_ms, long pid) {
    const DisplayHandle display = open_display();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        for (const Window window : top_levels(display.get())) {
            if (title_of(display.get(), window) == title && (pid == 0 || pid_of(display.get(), window) == pid)) {
                std::printf("%lu\n", static_cast<unsigned long>(window));
                return 0;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

const char* map_state_name(int state) {
    switch (state) {
        case IsViewable: return "viewable";
        case IsUnviewable: return "unviewable";
        default: return "unmapped";
    }
}

// True when the X input focus is on `window` or one of its descendants.
bool has_focus(Display* display, Window window) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    const Window root = DefaultRootWindow(display);
    while (focus != None && focus != PointerRoot && focus != root) {
        if (focus == window) return true;
        Window root_return = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, focus, &root_return, &parent, &children, &count) == 0) return false;
        XMemory<Window> owned(children);
        focus = parent;
    }
    return false;
}

struct IconImage {
    unsigned long width = 0, height = 0;
    std::vector<unsigned long> pixels;  // ARGB
};

// _NET_WM_ICON is a run of (width, height, width*height ARGB pixels) entries. Xlib hands 32-bit
// items over as longs.
std::vector<IconImage> icon_images(Display* display, Window window) {
    std::vector<IconImage> images;
    auto icon = read_property(display, window, "_NET_WM_ICON", XA_CARDINAL);
    if (!icon) return images;
    const auto* items = reinterpret_cast<const unsigned long*>(icon->data.get());
    unsigned long at = 0;
    while (at + 2 <= icon->items) {
        const unsigned long width = items[at], height = items[at + 1];
        const unsigned long pixels = width * height;
        if (width == 0 || height == 0 || pixels > icon->items - at - 2) break;  // malformed: stop
        images.push_back({width, height, std::vector<unsigned long>(items + at + 2, items + at + 2 + pixels)});
        at += 2 + pixels;
    }
    return images;
}

std::vector<std::pair<unsigned long, unsigned long>> icon_sizes(Display* display, Window window) {
    std::vector<std::pair<unsigned long, unsigned long>> sizes;
    for (const IconImage& image : icon_images(display, window)) sizes.emplace_back(image.width, image.height);
    return sizes;
}

int print_icon(Window window, long width) {
    const DisplayHandle display = open_display();
    for (const IconImage& image : icon_images(display.get(), window)) {
        if (image.width != static_cast<unsigned long>(width)) continue;
        for (unsigned long row = 0; row < image.height; ++row) {
            for (unsigned long column = 0; column < image.width; ++column)
                std::printf("%08lx", image.pixels[row * image.width + column] & 0xffffffffUL);
            std::printf("\n");
        }
        return 0;
    }
    return 1;
}

int info(Window window) {
    const DisplayHandle display = open_display();
    Display* d = display.get();
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(d, window, &attributes) == 0) {
        std::fprintf(stderr, "x11_window: no window %lu\n", static_cast<unsigned long>(window));
        return 1;
    }
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);

    XSizeHints hints{};
    long supplied = 0;
    const bool have_hints = XGetWMNormalHints(d, window, &hints, &supplied) != 0;
    const bool has_min = have_hints && (hints.flags & PMinSize) != 0;
    const bool has_max = have_hints && (hints.flags & PMaxSize) != 0;

    std::string icons = "[";
    for (const auto& [width, height] : icon_sizes(d, window)) {
        if (icons.size() > 1) icons += ",";
        icons += "[" + std::to_string(width) + "," + std::to_string(height) + "]";
    }
    icons += "]";

    const std::optional<std::string> title = title_of(d, window);
    std::printf(
        "{\"id\":%lu,\"map_state\":\"%s\",\"x\":%d,\"y\":%d,\"width\":%d,\"height\":%d,"
        "\"screen_width\":%d,\"screen_height\":%d,"
        "\"has_min_size\":%s,\"min_width\":%d,\"min_height\":%d,"
        "\"has_max_size\":%s,\"max_width\":%d,\"max_height\":%d,"
        "\"focused\":%s,\"maximized\":%s,\"pid\":%ld,\"icon\":%s,\"title\":%s}\n",
        static_cast<unsigned long>(window), map_state_name(attributes.map_state), x, y, attributes.width,
        attributes.height, WidthOfScreen(attributes.screen), HeightOfScreen(attributes.screen),
        has_min ? "true" : "false", has_min ? hints.min_width : 0, has_min ? hints.min_height : 0,
        has_max ? "true" : "false", has_max ? hints.max_width : 0, has_max ? hints.max_height : 0,
        has_focus(d, window) ? "true" : "false", is_maximized(d, window) ? "true" : "false", pid_of(d, window), icons.c_str(), title ? json_string(*title).c_str() : "null");
    return 0;
}

// A client message of `type` about `window`, its data still to be filled in.
XEvent client_message(Display* d, Window window, const char* type) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, type, False);
    event.xclient.format = 32;
    return event;
}

int close_window(Window window) {
    const DisplayHandle display = open_display();
    Display* d = display.get();
    XEvent event = client_message(d, window, "WM_PROTOCOLS");
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    if (XSendEvent(d, window, False, NoEventMask, &event) == 0) {
        std::fprintf(stderr, "x11_window: could not send the close request\n");
        return 1;
    }
    XSync(d, False);
    return 0;
}

int iconify(Window window) {
    const DisplayHandle display = open_display();
    Display* d = display.get();
    const Atom wm_state = XInternAtom(d, "WM_STATE", False);
    const long state[2] = {IconicState, None};
    XChangeProperty(d, window, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(state),
                    2);
    XUnmapWindow(d, window);
    XSync(d, False);
    return 0;
}

int set_maximized(Window window, bool on) {
    const DisplayHandle display = open_display();
    Display* d = display.get();
    XEvent event = client_message(d, window, "_NET_WM_STATE");
    event.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD, _NET_WM_STATE_REMOVE
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    event.xclient.data.l[2] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    event.xclient.data.l[3] = 2;  // from a pager or task bar: the user's own request
    if (XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event) == 0) {
        std::fprintf(stderr, "x11_window: could not send the request\n");
        return 1;
    }
    XSync(d, False);
    return 0;
}

int unfocus() {
    const DisplayHandle display = open_display();
    XSetInputFocus(display.get(), PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display.get(), False);
    return 0;
}

int usage() {
    std::fputs(
        "usage: x11_window find <exact title> <timeout_ms> [pid]\n"
        "       x11_window icon <id> <width>\n"
        "       x11_window info <window id>\n"
        "       x11_window close <window id>\n"
        "       x11_window iconify <window id>\n"
        "       x11_window maximize <window id> on|off\n"
        "       x11_window unfocus\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    if (command == "find" && (argc == 4 || argc == 5)) {
        const auto timeout = parse_number(argv[3]);
        const auto pid = argc == 5 ? parse_number(argv[4]) : std::optional<long>(0);
        if (!timeout || !pid) return usage();
        return find(argv[2], *timeout, *pid);
    }
    if (command == "icon" && argc == 4) {
        const auto window = parse_window_id(argv[2]);
        const auto width = parse_number(argv[3]);
        if (!window || !width) return usage();
        return print_icon(*window, *width);
    }
    if ((command == "info" || command == "close" || command == "iconify") && argc == 3) {
        const auto window = parse_window_id(argv[2]);
        if (!window) return usage();
        if (command == "iconify") return iconify(*window);
        return command == "info" ? info(*window) : close_window(*window);
    }
    if (command == "maximize" && argc == 4) {
        const auto window = parse_window_id(argv[2]);
        const std::string how = argv[3];
        if (!window || (how != "on" && how != "off")) return usage();
        return set_maximized(*window, how == "on");
    }
    if (command == "unfocus" && argc == 2) return unfocus();
    return usage();
}
