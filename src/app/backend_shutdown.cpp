#include <algorithm>

#include "app/backend.hpp"
#include "app/log.hpp"

namespace app_lib {

// One tree being ended: the steps of its TreeKill, each started by the loop's watches and timers.
class BackendEnds::Ending {
public:
    Ending(BackendEnds& owner, deskview::App& app, std::optional<platform::Child> child,
           std::optional<platform::Job> job, std::function<void(const EndedBackend&)> done)
        : owner_(owner), app_(app), hold_(app.hold_exit()), child_(std::move(child)), job_(std::move(job)),
          done_(std::move(done)) {}
    Ending(const Ending&) = delete;
    Ending& operator=(const Ending&) = delete;

    void start() {
        if (!child_) {
            budget_ = app_.start_timer(std::chrono::milliseconds(0), [this] { finish(); });
            return;
        }
        kill_.emplace(*child_);
        watch_helper();
        exit_ = app_.watch_exit(*child_, [this] {
            exited_ = true;
            finish_when_done();
        });
        press_ = app_.start_timer(platform::TreeKill::press_after, [this] { kill_->press(); });
        budget_ = app_.start_timer(platform::TreeKill::budget, [this] { finish(); });
    }

private:
    void watch_helper() {
        if (const auto helper = kill_->helper())
            helper_ = app_.watch_io(*helper, [this] {
                if (kill_->helper_reported()) return watch_helper();
                finish_when_done();
            });
    }
    // The program's end alone is not the tree's: the helper, when one was asked, has the last word.
    void finish_when_done() {
        if (exited_ && !kill_->helper()) finish();
    }
    void finish() {
        exit_.reset();
        helper_.reset();
        press_.reset();
        budget_.reset();
        EndedBackend ended;
        if (child_) {
            ended.killed = KilledBackend{child_->pid(), kill_->finish()};
            // One that could not be ended stays marked: a later run ends it as its own.
            if (ended.killed->ended) forget_backend();
            kill_.reset();
            child_.reset();
        }
        // Closing the job ends whatever the tree kill missed.
        if (job_) {
            job_.reset();
            ended.job_closed = true;
        }
        auto done = std::move(done_);
        // The hold goes last: the program may end once this returns.
        auto hold = std::move(hold_);
        owner_.forget(this);
        if (done) done(ended);
    }

    BackendEnds& owner_;
    deskview::App& app_;
    deskview::App::ExitHold hold_;
    std::optional<platform::Child> child_;
    std::optional<platform::Job> job_;
    std::function<void(const EndedBackend&)> done_;
    std::optional<platform::TreeKill> kill_;
    bool exited_ = false;
    deskview::ScheduledPtr exit_, helper_, press_, budget_;
};

BackendEnds::BackendEnds() = default;
BackendEnds::~BackendEnds() = default;

void BackendEnds::end(deskview::App& app, std::optional<platform::Child> child, std::optional<platform::Job> job,
                      std::function<void(const EndedBackend&)> done) {
    endings_.push_back(std::make_unique<Ending>(*this, app, std::move(child), std::move(job), std::move(done)));
    endings_.back()->start();
}

void BackendEnds::forget(const Ending* ending) {
    std::erase_if(endings_, [ending](const std::unique_ptr<Ending>& held) { return held.get() == ending; });
}

void log_cleanup(const EndedBackend& ended) {
    if (ended.killed) log::info("Sidecar 进程已终止 (PID: {})", ended.killed->pid);
    if (ended.job_closed) log::info("JobObject 已关闭");
}

std::optional<KilledBackend> kill_backend(SidecarState& state) {
    // Out of the record before anything else: from here on no one else can stop it, and a kill
    // that fails is never tried again.
    std::optional<platform::Child> child = std::exchange(state.child, std::nullopt);
    if (!child) return std::nullopt;
    KilledBackend killed{child->pid(), platform::kill_tree(*child)};
    // One that could not be ended stays marked: a later run ends it as its own.
    if (killed.ended) forget_backend();
    child.reset();
    return killed;
}

void cleanup_backend(SidecarState& state) {
    EndedBackend ended;
    // Whatever the kill's outcome: closing the job right after ends what it left.
    ended.killed = kill_backend(state);
    if (std::optional<platform::Job> job = std::exchange(state.job, std::nullopt)) {
        job.reset();
        ended.job_closed = true;
    }
    log_cleanup(ended);
}

}  // namespace app_lib
