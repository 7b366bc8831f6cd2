#pragma once
// The web-view engine's library, loaded, and the environments it makes. Win32 code only.

#include <chrono>
#include <filesystem>
#include <string>

#include "deskview/webview2/com.hpp"
#include "deskview/webview2/engine_location.hpp"
#include "deskview/webview2/webview2_interfaces.hpp"
#include "platform/result.hpp"

namespace deskview::webview2 {

// The oldest engine whose interfaces this runtime speaks (the first release of them); the engine
// refuses an environment to a caller that names none.
inline constexpr const wchar_t* kTargetBrowserVersion = L"86.0.616.0";

class Engine {
public:
    // Loads the library at `location`. The library stays loaded for the rest of the process:
    // the engine's own threads may still run its code after we have released the last of its
    // objects. Errors are in the user's words.
    [[nodiscard]] static platform::Result<Engine, std::string> load(const EngineLocation& location);

    // An environment keeping its data in `user_data_folder`. The engine answers through the
    // thread's message loop, which this pumps for at most `budget`.
    [[nodiscard]] platform::Result<ComRef<ICoreWebView2Environment>, std::string> create_environment(
        const std::filesystem::path& user_data_folder, std::chrono::milliseconds budget) const;

private:
    Engine(CreateEnvironmentInternal create, RuntimeKind kind) : create_(create), kind_(kind) {}

    CreateEnvironmentInternal create_;
    RuntimeKind kind_;
};

}  // namespace deskview::webview2
