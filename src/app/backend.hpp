#pragma once
// The back-end server: where it lives, how it is started, how the shell knows it is ready, and
// how it is ended. Every failure here is logged and survived.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "app/sidecar_state.hpp"
#include "deskview/app.hpp"
#include "platform/job.hpp"
#include "platform/process.hpp"
#include "platform/process_mark.hpp"
#include "platform/result.hpp"

namespace app_lib {

// The back-end executable's file name on this platform (configured by the build).
inline constexpr std::string_view kBackendExecutable = INVENTORY_BACKEND_EXECUTABLE;

inline constexpr std::chrono::seconds kReadinessBudget{15};
inline constexpr std::chrono::milliseconds kReadinessPause{500};
inline constexpr std::string_view kHealthHost = "127.0.0.1";
inline constexpr std::string_view kHealthPath = "/api/health";

// "http://127.0.0.1:8188/api/health" for the health check, "http://localhost:8188" for the page.
[[nodiscard]] std::string health_address(std::uint16_t port);
[[nodiscard]] std::string page_address(std::uint16_t port);

// Why the back-end could not be started: the text for the log, and whether it was not there at
// all or could not be started (then with the system's reason).
struct LaunchError {
    enum class Cause { not_found, start_failed };
    std::string text;
    Cause cause = Cause::not_found;
    std::string system_text;
};

// Makes the kill-on-close job; nothing when that failed (the failure is logged).
[[nodiscard]] std::optional<platform::Job> create_backend_job();

// The back-end executable that was found: its path for the file system, and its text for the log.
struct BackendProgram {
    std::filesystem::path path;
    std::string text;
};

// The first existing candidate: `sidecar_dir`/<executable>, then `sidecar_dir`/dist/<executable>.
// A folder of that name counts as existing.
[[nodiscard]] platform::Result<BackendProgram, LaunchError> locate_backend(const std::filesystem::path& sidecar_dir);

// Locates and starts the back-end in `sidecar_dir` with its five arguments, under `job` when
// there is one, and keeps its output in the back-end log beside the shell's log.
[[nodiscard]] platform::Result<platform::Child, LaunchError> spawn_backend(const std::filesystem::path& sidecar_dir,
                                                                           std::uint16_t port,
                                                                           const std::filesystem::path& data_dir,
                                                                           platform::Job* job);

// The back-end a run started is marked in the user's runtime folder until that run ends it, so
// that a later run can tell its own leftover (the shell and the job's guard killed alone, where
// the kernel could not hold the job together) from another program's server.
void remember_backend(const platform::Child& child);
void forget_backend() noexcept;
// The back-end an earlier run started that still runs as itself; a mark of one that has ended
// is forgotten. Only one run of the shell per user gets this far, so it is no living run's.
[[nodiscard]] std::optional<platform::ProcessMark> leftover_backend();

// Puts the started back-end into the job; logs the outcome.
[[nodiscard]] bool assign_backend_to_job(platform::Job& job, const platform::Child& child);

// How a wait for the back-end ended.
enum class Readiness {
    ready,      // it answered 200
    timed_out,  // the budget ran out
    foreign,    // a 200 came, but not from the server the caller owns
};

// How often a pause looks whether the back-end has begun listening (ReadinessWait's `listening`).
inline constexpr std::chrono::milliseconds kListenerLook{20};

// The readiness wait's figures: the whole budget, the pause after an unsuccessful attempt, and how
// often the pause looks for the listener.
struct ReadinessTiming {
    std::chrono::seconds budget = kReadinessBudget;
    std::chrono::milliseconds pause = kReadinessPause;
    std::chrono::milliseconds look = kListenerLook;
};

// Polls the health address until it answers 200 or the budget has passed since the start, pausing
// between attempts, without ever holding the event loop: the pauses are timers, and each attempt
// is a request driven by watches on its connection, bounded by the budget left.
// `done` runs once, on the loop. Destroying the wait abandons it: `done` does not run after that.
// `ours` is asked on a 200: a server that is not the caller's own ends the wait as `foreign`
// (without the ready line); without it, any 200 is ready.
// `listening`, when given, says cheaply whether something listens on the port now. After an
// attempt that no server answered it is asked at once and then every `timing.look` of the pause:
// the first time it is true the pause is cut short and the next attempt made at once, so a
// back-end that begins listening early in a pause is not kept waiting for the rest of it. Once it
// was true, and after an attempt that a server answered (not yet 200), the pauses run their full
// length: the cadence of the attempts stays the same.
class ReadinessWait {
public:
    ReadinessWait(deskview::App& app, std::uint16_t port, ReadinessTiming timing, std::function<void(Readiness)> done,
                  std::function<bool()> ours = {}, std::function<bool()> listening = {});
    ~ReadinessWait();
    ReadinessWait(const ReadinessWait&) = delete;
    ReadinessWait& operator=(const ReadinessWait&) = delete;

private:
    class Attempt;
    void attempt();
    void attempted(std::optional<int> status);
    void look();

    deskview::App& app_;
    std::uint16_t port_;
    ReadinessTiming timing_;
    std::function<void(Readiness)> done_;
    std::function<bool()> ours_;
    std::function<bool()> listening_;
    std::chrono::steady_clock::time_point start_;
    std::unique_ptr<Attempt> attempt_;
    deskview::ScheduledPtr pause_, look_;
    // A listener has been seen: no more looks.
    bool listener_seen_ = false;
};

// What became of a recorded back-end that was stopped: its process id, and whether it has ended
// (or, with the system's reason, still runs).
struct KilledBackend {
    std::uint32_t pid = 0;
    platform::Result<void> ended;
};

// What became of a back-end ended on the loop, and whether its job was closed after it.
struct EndedBackend {
    std::optional<KilledBackend> killed;
    bool job_closed = false;
};

// Ends back-ends' process trees from the loop, never waiting on them (see platform::TreeKill):
// each tree is ended, then its job (when given) is closed, which ends whatever is left in it, and
// `done` runs on the loop. The program's loop does not end before every tree is gone or its
// budget spent, so a window may close at once and the shell still leaves nothing behind.
class BackendEnds {
public:
    BackendEnds();
    ~BackendEnds();
    BackendEnds(const BackendEnds&) = delete;
    BackendEnds& operator=(const BackendEnds&) = delete;

    // Nothing to end (no child): `done` still runs, from the loop.
    void end(deskview::App& app, std::optional<platform::Child> child, std::optional<platform::Job> job,
             std::function<void(const EndedBackend&)> done = {});

private:
    class Ending;
    void forget(const Ending* ending);
    std::vector<std::unique_ptr<Ending>> endings_;
};

// The close's record of the clean-up, the same whether it ran on the loop or at the very end.
void log_cleanup(const EndedBackend& ended);

// Takes the child out of the record, ends its process tree and waits for that, then closes its
// handles. Nothing when no child was recorded. A child whose kill failed is not put back: it is
// never tried again, and the job (when there is one) ends it when it closes.
std::optional<KilledBackend> kill_backend(SidecarState& state);

// kill_backend, then closes the job, which ends whatever is left in it. Logs both. Waits: for
// where the loop no longer runs.
void cleanup_backend(SidecarState& state);

}  // namespace app_lib
