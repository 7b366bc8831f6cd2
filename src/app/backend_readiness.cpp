#include <algorithm>
#include <memory>
#include <optional>

#include "app/backend.hpp"
#include "app/log.hpp"
#include "platform/http_probe.hpp"

namespace app_lib {

using Clock = std::chrono::steady_clock;

// One health request, driven from the loop: each step goes as far as the connection allows and
// then watches it; nothing waits. Its outcome comes back once, unless it is destroyed first: the
// status when a server answered, nothing when none did (refused, reset, out of time).
class ReadinessWait::Attempt {
public:
    Attempt(deskview::App& app, std::chrono::milliseconds budget, std::uint16_t port,
            std::function<void(std::optional<int>)> done)
        : app_(app), done_(std::move(done)) {
        auto request = platform::StatusRequest::start(std::string(kHealthHost), port, std::string(kHealthPath));
        if (!request) {
            // Reported from the loop, like every other outcome: the owner is not re-entered.
            budget_ = app_.start_timer(std::chrono::milliseconds(0), [this] { end(std::nullopt); });
            return;
        }
        request_.emplace(std::move(request).value());
        // A server that accepts and never answers cannot hold the window hidden past the budget.
        budget_ = app_.start_timer(budget, [this] { end(std::nullopt); });
        // Its first step too comes from the loop, once the connection has moved.
        watch();
    }
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

private:
    void watch() {
        watch_ = app_.watch_io(request_->waiting_for(), [this] { step(); });
    }
    void step() {
        if (auto outcome = request_->advance())
            return end(outcome->ok() ? std::optional<int>(outcome->value()) : std::nullopt);
        watch();
    }
    void end(std::optional<int> status) {
        watch_.reset();
        budget_.reset();
        request_.reset();
        // `done` may destroy this attempt: nothing of it is touched after the call.
        auto done = std::move(done_);
        done(status);
    }

    deskview::App& app_;
    std::function<void(std::optional<int>)> done_;
    std::optional<platform::StatusRequest> request_;
    deskview::ScheduledPtr watch_, budget_;
};

ReadinessWait::ReadinessWait(deskview::App& app, std::uint16_t port, ReadinessTiming timing,
                             std::function<void(Readiness)> done, std::function<bool()> ours,
                             std::function<bool()> listening)
    : app_(app),
      port_(port),
      timing_(timing),
      done_(std::move(done)),
      ours_(std::move(ours)),
      listening_(std::move(listening)),
      start_(Clock::now()) {
    log::info("等待 Sidecar 就绪 (超时 {}s)...", timing_.budget.count());
    attempt();
}

ReadinessWait::~ReadinessWait() = default;

void ReadinessWait::attempt() {
    look_.reset();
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
    attempt_ = std::make_unique<Attempt>(app_, std::max(remaining, std::chrono::milliseconds(1)), port_,
                                         [this](std::optional<int> status) { attempted(status); });
}

void ReadinessWait::attempted(std::optional<int> status) {
    if (status == 200) {
        const bool foreign = ours_ && !ours_();
        if (!foreign) log::info("✅ Sidecar 已就绪 (端口 {})", port_);
        auto done = std::move(done_);
        done(foreign ? Readiness::foreign : Readiness::ready);
        return;
    }
    pause_ = app_.start_timer(timing_.pause, [this] { attempt(); });
    // Nobody answered: the wait looks for a listener during the pause, the first time now (the
    // attempt may have been refused a while ago). A server that answered, not yet 200, is no
    // news: the pause runs its length.
    if (listening_ && !listener_seen_ && !status) look();
}

void ReadinessWait::look() {
    if (!listening_()) {
        look_ = app_.start_timer(timing_.look, [this] { look(); });
        return;
    }
    listener_seen_ = true;
    pause_.reset();
    attempt();
}

}  // namespace app_lib
