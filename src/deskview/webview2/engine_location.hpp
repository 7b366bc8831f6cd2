#pragma once
// Where the web-view engine is installed, found the way the engine's own loader finds it, so no
// loader library has to ship with the program. Win32 code only.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace deskview::webview2 {

enum class RuntimeKind : int { installed = 0, fixed_folder = 1 };

struct EngineLocation {
    std::filesystem::path library;  // <runtime folder>\EBWebView\x64\EmbeddedBrowserWebView.dll
    RuntimeKind kind = RuntimeKind::installed;
};

// The engine library inside a runtime folder (a version folder of an installed runtime, or a
// fixed-version runtime folder).
[[nodiscard]] std::filesystem::path engine_library_in(const std::filesystem::path& runtime_folder);

// The runtime folder a WEBVIEW2_BROWSER_EXECUTABLE_FOLDER setting names: relative settings are
// taken from the executable's folder, as the loader does.
[[nodiscard]] std::filesystem::path fixed_runtime_folder(std::wstring_view setting,
                                                         const std::filesystem::path& executable_folder);

// The engine this program should use: the fixed-version folder named by
// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER when that is set (and nothing else then), otherwise the
// installed runtime, stable channel first, machine-wide before per-user. The error says, in the
// user's words, what is missing.
[[nodiscard]] platform::Result<EngineLocation, std::string> locate_engine();

}  // namespace deskview::webview2
