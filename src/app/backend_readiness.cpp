#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "app/backend.hpp"
#include "app/log.hpp"
#include "platform/http_probe.hpp"

namespace app_lib {

using Clock = std::chrono::steady_clock;

// One health request on a thread of its own; its outcome comes back through the event loop.
// Destroying it abandons the request (the probe gives up within one of its waiting slices) and
// waits for the thread, so nothing of it outlives its owner.
class ReadinessWait::Attempt {
public:
    Attempt(deskview::App& app, std::uint16_t port, std::chrono::milliseconds budget, std::function<void(bool)> done)
        : abandoned_(std::make_shared<std::atomic<bool>>(false)) {
        thread_ = std::thread([&app, port, budget, done = std::move(done), abandoned = abandoned_] {
            const auto status = platform::http_get_status(std::string(kHealthHost), port, std::string(kHealthPath),
                                                          budget, [abandoned] { return !abandoned->load(); });
            const bool ready = status && status.value() == 200;
            // Checked again on the loop: the owner may have given up after the request ended.
            app.post([done, abandoned, ready] {
                if (!abandoned->load()) done(ready);
            });
        });
    }
    ~Attempt() {
        abandoned_->store(true);
        thread_.join();
    }
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

private:
    std::shared_ptr<std::atomic<bool>> abandoned_;
    std::thread thread_;
};

ReadinessWait::ReadinessWait(deskview::App& app, std::uint16_t port, ReadinessTiming timing,
                             std::function<void(Readiness)> done, std::function<bool()> ours)
    : app_(app), port_(port), timing_(timing), done_(std::move(done)), ours_(std::move(ours)), start_(Clock::now()) {
    log::info("等待 Sidecar 就绪 (超时 {}s)...", timing_.budget.count());
    attempt();
}

ReadinessWait::~ReadinessWait() = default;

void ReadinessWait::attempt() {
    const auto elapsed = Clock::now() - start_;
    if (elapsed >= timing_.budget) {
        log::error("❌ Sidecar 启动超时 ({}s)", timing_.budget.count());
        // `done` may destroy this wait: nothing of it is touched after the call.
        auto done = std::move(done_);
        done(Readiness::timed_out);
        return;
    }
    // An attempt may take no longer than the budget that is left, so a server that accepts and
    // never answers cannot hold the window hidden past the budget.
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(timing_.budget - elapsed);
    attempt_ = std::make_unique<Attempt>(app_, port_, std::max(remaining, std::chrono::milliseconds(1)),
                                         [this](bool ready) { attempted(ready); });
}

void ReadinessWait::attempted(bool ready) {
    if (ready) {
        const bool foreign = ours_ && !ours_();
        if (!foreign) log::info("✅ Sidecar 已就绪 (端口 {})", port_);
        auto done = std::move(done_);
        done(foreign ? Readiness::foreign : Readiness::ready);
        return;
    }
    pause_ = app_.start_timer(timing_.pause, [this] { attempt(); });
}

}  // namespace app_lib
