#pragma once
// The Linux runtime: GTK 3 windows, each holding one WebKitGTK web view.

#include <memory>
#include <string>
#include <vector>

#include "deskview/runtime.hpp"

typedef struct _GdkPixbuf GdkPixbuf;

namespace deskview {

class GtkWebWindow;

class GtkRuntime final : public Runtime {
public:
    GtkRuntime();
    ~GtkRuntime() override;

    platform::Result<void, std::string> init(const Context& context) override;
    platform::Result<void, std::string> load_window_icon(const std::string& resource) override;
    Window& create_window(const WindowSpec& declaration, const std::string& start_url, const WindowHooks& hooks) override;
    void run(const std::function<void()>& on_ready) override;
    void exit() override;
    bool serve_until(std::chrono::steady_clock::time_point deadline) override;
    std::string local_page_base() const override { return std::string(kLocalPageBase); }
    std::string bridge_transport() const override;

private:
    void window_closed();

    const Context* context_ = nullptr;
    GdkPixbuf* icon_ = nullptr;
    std::vector<std::unique_ptr<GtkWebWindow>> windows_;
    int open_windows_ = 0;
    bool running_ = false;
    bool exit_requested_ = false;
};

}  // namespace deskview
