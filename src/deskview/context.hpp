#pragma once
// What an application compiles into itself and hands to the builder: identity, windows, page
// permissions and the pages the framework serves itself.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace deskview {

struct Version {
    std::uint32_t major = 0, minor = 0, patch = 0;
    friend bool operator==(const Version&, const Version&) = default;
};
[[nodiscard]] std::string to_string(const Version& version);

struct AppIdentity {
    std::string product_name;
    Version version;
    std::string identifier;  // reverse-domain; names the per-user folders
    std::string description;
};

struct Size {
    std::uint32_t width = 0, height = 0;  // logical pixels
    friend bool operator==(const Size&, const Size&) = default;
};

// One window the application declares. Defaults are the framework's.
struct WindowSpec {
    std::string label = "main";
    bool create_at_start = true;
    // An application page resolved against the base address, or an absolute address.
    std::string url = "index.html";
    std::string title;
    Size inner_size{800, 600};
    std::optional<Size> min_inner_size;
    std::optional<Size> max_inner_size;
    bool center = false;
    bool visible = true;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool fullscreen = false, maximized = false;
    bool focus = true;
    bool decorations = true;
    bool always_on_top = false, always_on_bottom = false;
    bool skip_taskbar = false;
    bool drag_drop = true;
    bool zoom_hotkeys = false;
    bool scripts_enabled = true;
    std::optional<bool> devtools;  // unset: on in debug builds, off otherwise
    // The window opens where it was when it last closed (its normal bounds, maximised or not, on
    // a monitor that is still there), kept in a file in the application's local folder. Without a
    // saved placement it opens as declared.
    bool remember_placement = false;
};

// Where a grant entry admits calls from.
struct PageOrigin {
    enum class Kind { local, remote };
    Kind kind = Kind::local;
    std::string pattern;  // remote only: a URL glob where '*' matches any run of characters
};

struct GrantEntry {
    std::string command;               // full command name as pages send it
    std::vector<std::string> windows;  // window labels; empty means every window
    std::vector<PageOrigin> origins;
};

// The page permissions compiled into the application. Anything not granted is refused.
struct PermissionGrant {
    std::vector<GrantEntry> allowed;
    std::vector<GrantEntry> denied;  // wins over `allowed`
};

struct PageFile {
    std::string mime_type;
    std::string content;
};

// Pages the framework serves itself at the runtime's base of local pages, by path without the
// leading '/' (Runtime::local_page_base(); find_local_page() looks them up).
using PageTable = std::map<std::string, PageFile>;
// The base of local pages on the engines that take a scheme of our own (WebKitGTK, the headless
// runtime).
inline constexpr std::string_view kLocalPageBase = "deskview://localhost/";

struct Context {
    AppIdentity identity;
    std::vector<WindowSpec> windows;
    std::string page_base = "about:blank";  // base address of application pages
    PageTable pages;
    PermissionGrant grant;
    // GResource path of the default window icon (an image); empty for none.
    std::string window_icon_resource;
    // The language of the engine's own texts (its menus, dialogs, built-in pages) and of the
    // pages' preferred language, as a BCP 47 tag ("zh-CN"); empty: the system's.
    std::string language;
};

// What the dialogs of a window declared by `declaration` are titled with (never a page's
// address): the window's title, or else the name people know the application by (its
// description when it has one).
[[nodiscard]] std::string dialog_title(const WindowSpec& declaration, const AppIdentity& identity);

// Whether a window's pages get the engine's developer tools: as declared, otherwise in debug
// builds only.
[[nodiscard]] bool devtools_enabled(const WindowSpec& window) noexcept;

// The address a window declaration's `url` opens: application pages are resolved against the base
// address, and the index page is the base address itself.
[[nodiscard]] std::string resolve_start_url(const Context& context, const WindowSpec& window);

}  // namespace deskview
