#pragma once
// The Linux runtime: GTK 3 windows, each holding one WebKitGTK web view, on GLib's default main
// loop. Timers, exit watches (pidfd sources) and posted work are GLib sources of that loop.

#include <memory>
#include <mutex>
#include <set>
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
    void run() override;
    void quit() override;
    void post(std::function<void()> work) override;
    ScheduledPtr start_timer(std::chrono::milliseconds delay, std::function<void()> work) override;
    ScheduledPtr watch_io(const platform::IoWait& wait, std::function<void()> on_ready) override;
    void on_session_end(std::function<void()> handler) override;
    std::string local_page_base() const override { return std::string(kLocalPageBase); }
    std::string bridge_transport() const override;

private:
    struct Posted;
    void forget_posted(const Posted* posted);

    const Context* context_ = nullptr;
    GdkPixbuf* icon_ = nullptr;
    std::vector<std::unique_ptr<GtkWebWindow>> windows_;
    std::function<void()> session_end_;
    std::vector<unsigned> signal_sources_;
    // Posted work not yet run: removed when the runtime goes, so none runs on a dead runtime.
    std::mutex posted_mutex_;
    std::set<unsigned> posted_;
    bool running_ = false;
    bool quit_ = false;
};

}  // namespace deskview
