#pragma once
// Builds applications on the headless runtime, with their folders in a temporary home.

#include <functional>
#include <memory>

#include "deskview/app.hpp"
#include "deskview/headless/headless_runtime.hpp"
#include "deskview/log_facility.hpp"
#include "test_support.hpp"

namespace deskview::test_app {

inline Context test_context() {
    Context context;
    context.identity = {"TestApp", {1, 2, 3}, "com.example.testapp", "测试"};
    WindowSpec window;
    window.label = "main";
    window.title = "测试";
    window.visible = false;
    context.windows = {window};
    context.pages = {{"index.html", {"text/html", "<p>local</p>"}}};
    return context;
}

inline LogSettings file_log() {
    LogSettings settings;
    settings.outputs = {{LogOutput::Kind::log_folder, std::nullopt}};
    return settings;
}

struct Harness {
    test::TempDir home;
    test::ScopedEnv state_home{"XDG_STATE_HOME", (home.path() / "state").c_str()};
    test::ScopedEnv data_home{"XDG_DATA_HOME", (home.path() / "data").c_str()};
    test::ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", home.path().c_str()};
    HeadlessRuntime* runtime = nullptr;

    std::filesystem::path log_file() const { return home.path() / "state/com.example.testapp/logs/TestApp.log"; }
    std::string log_text() const { return test::read_file(log_file()); }

    // A builder on a fresh headless runtime; `runtime` points at it until the app is gone.
    Builder builder() {
        auto headless = std::make_unique<HeadlessRuntime>();
        runtime = headless.get();
        return Builder(std::move(headless));
    }

    ~Harness() { log::uninstall(); }
};

}  // namespace deskview::test_app
