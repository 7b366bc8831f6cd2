#pragma once
// Windows, until it has a web-view runtime of its own: the headless runtime, with the window icon
// loaded for real from the executable's icon resources (the headless runtime only records the
// name). Wraps any runtime, so a test program can keep its own handle on the headless one.

#include <memory>

#include "deskview/runtime.hpp"

namespace deskview {

class IconLoadingRuntime final : public Runtime {
public:
    explicit IconLoadingRuntime(std::unique_ptr<Runtime> inner) : inner_(std::move(inner)) {}

    platform::Result<void, std::string> init(const Context& context) override { return inner_->init(context); }
    // Loads icon group `resource` of the executable, then lets the wrapped runtime record it.
    platform::Result<void, std::string> load_window_icon(const std::string& resource) override;
    Window& create_window(const WindowSpec& declaration, const std::string& start_url, const WindowHooks& hooks) override {
        return inner_->create_window(declaration, start_url, hooks);
    }
    void run(const std::function<void()>& on_ready) override { inner_->run(on_ready); }
    void exit() override { inner_->exit(); }

private:
    std::unique_ptr<Runtime> inner_;
};

}  // namespace deskview
