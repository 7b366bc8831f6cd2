/*
 * Builds the default runtime by wrapping a headless one in the icon loader.
 */
#include "deskview/headless/headless_runtime.hpp"
#include "deskview/win32/icon_loading_runtime.hpp"
#include "platform/win32/app_icon.hpp"

namespace deskview {

platform::Result<void, std::string> IconLoadingRuntime::load_window_icon(const std::string& resource) {
    // A failed load returns here, so the wrapped runtime never hears of that icon.
    if (auto loaded = platform::load_app_icon(resource); !loaded) return loaded.error().message;
    return inner_->load_window_icon(resource);
}

std::unique_ptr<Runtime> default_runtime() {
    return std::make_unique<IconLoadingRuntime>(std::make_unique<HeadlessRuntime>());
}

}  // namespace deskview
