#include "deskview/webview2/engine_location.hpp"

#include <windows.h>

#include <array>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "platform/paths.hpp"
#include "platform/unique_handle.hpp"
#include "platform/win32/text.hpp"

namespace deskview::webview2 {
namespace {

namespace fs = std::filesystem;

struct RegistryKeyTraits {
    using value_type = HKEY;
    static HKEY invalid() noexcept { return nullptr; }
    static void close(HKEY key) noexcept { ::RegCloseKey(key); }
};
using UniqueRegistryKey = platform::UniqueHandle<RegistryKeyTraits>;

constexpr const wchar_t* kFolderSetting = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
constexpr const wchar_t* kClientStateKey = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\";
constexpr const wchar_t* kRuntimeFolderValue = L"EBWebView";

// The release channels, in the order the loader prefers them: stable, beta, dev, canary.
constexpr std::array<const wchar_t*, 4> kChannels = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",
    L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
};

std::optional<std::wstring> environment(const wchar_t* name) {
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
    if (length == 0 || length >= size) return std::nullopt;
    value.resize(length);
    return value;
}

// A string value of `subkey`, read in the given registry view.
std::optional<std::wstring> registry_text(HKEY root, const std::wstring& subkey, const wchar_t* name, REGSAM view) {
    HKEY raw = nullptr;
    if (::RegOpenKeyExW(root, subkey.c_str(), 0, KEY_QUERY_VALUE | view, &raw) != ERROR_SUCCESS) return std::nullopt;
    const UniqueRegistryKey key(raw);
    DWORD bytes = 0;
    if (::RegGetValueW(key.get(), nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (::RegGetValueW(key.get(), nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    value.resize(value.find(L'\0'));
    return value;
}

bool is_file(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

}  // namespace

fs::path engine_library_in(const fs::path& runtime_folder) {
    return runtime_folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
}

fs::path fixed_runtime_folder(std::wstring_view setting, const fs::path& executable_folder) {
    const fs::path folder(setting);
    return folder.is_absolute() ? folder : executable_folder / folder;
}

platform::Result<EngineLocation, std::string> locate_engine() {
    if (const auto setting = environment(kFolderSetting); setting && !setting->empty()) {
        const auto executable_folder = platform::resource_dir();
        const fs::path library = engine_library_in(
            fixed_runtime_folder(*setting, executable_folder ? executable_folder.value() : fs::path()));
        if (!is_file(library))
            return fmt::format("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER 指定的文件夹中没有 WebView2 运行时 (缺少 {})",
                               platform::win32::narrow(library.native()));
        return EngineLocation{library, RuntimeKind::fixed_folder};
    }
    // Machine-wide installs register in the 32-bit view of the registry; per-user ones have no
    // other view.
    const std::array<std::pair<HKEY, REGSAM>, 2> roots = {
        std::pair{HKEY_LOCAL_MACHINE, REGSAM{KEY_WOW64_32KEY}},
        std::pair{HKEY_CURRENT_USER, REGSAM{0}},
    };
    for (const wchar_t* channel : kChannels) {
        for (const auto& [root, view] : roots) {
            const auto folder = registry_text(root, std::wstring(kClientStateKey) + channel, kRuntimeFolderValue, view);
            if (!folder || folder->empty()) continue;
            // A registration whose files are gone (an interrupted update, an uninstall) is no runtime.
            if (const fs::path library = engine_library_in(*folder); is_file(library))
                return EngineLocation{library, RuntimeKind::installed};
        }
    }
    return std::string("未安装 WebView2 运行时");
}

}  // namespace deskview::webview2
