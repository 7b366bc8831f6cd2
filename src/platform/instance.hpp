#pragma once
// One running instance of an application per user: the first start claims it and keeps it for
// the rest of its life; a later start finds it taken and asks the holder to come forward instead
// of starting again.
//
// The claim is an object the kernel drops when its holder ends in any way (a crash or SIGKILL
// included), so a dead instance never blocks the next start, and nothing it leaves behind is
// ever taken for a live one.
//   POSIX: flock() on "<identifier>.lock" in $XDG_RUNTIME_DIR (else the per-user state folder),
//          and a local socket "<identifier>.socket" beside it on which the holder hears requests.
//   Windows: a mutex named after the application and the user's SID in the session's namespace
//          (Local\), and a message-only window of a class of the same name that hears requests.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/io_wait.hpp"
#include "platform/result.hpp"

namespace platform {

// Destroying a claim gives the instance up (it stops hearing requests first).
class InstanceClaim {
public:
    InstanceClaim(InstanceClaim&&) noexcept;
    InstanceClaim& operator=(InstanceClaim&&) noexcept;
    InstanceClaim(const InstanceClaim&) = delete;
    InstanceClaim& operator=(const InstanceClaim&) = delete;
    ~InstanceClaim();

    // From now on, `on_request` runs once for each later start that asks this instance to come
    // forward and is still waiting for the answer; a request whose sender has given up is
    // dropped unanswered. It runs on the thread that serves the requests, which is never blocked
    // for them: on POSIX the owner's event loop watches requests() and calls take_requests();
    // on Windows they arrive as messages to a window of the calling thread, which any message
    // loop on it dispatches. Requests that came before wait for this call, or (Windows) are
    // dropped. An error when the way in for requests could not be made when the instance was
    // claimed: the instance is still held, and later starts still give way, but cannot bring it
    // forward.
    [[nodiscard]] Result<void> serve(std::function<void()> on_request);

    // What a loop watches for requests while serving; nothing where they come by other means.
    [[nodiscard]] std::optional<IoWait> requests() const noexcept;
    // Answers every request waiting now, without waiting for more. False when serving cannot go
    // on (the system refuses to take requests): watching further would only spin the loop.
    bool take_requests();

    struct State;

private:
    explicit InstanceClaim(std::unique_ptr<State> state) noexcept;
    friend Result<std::optional<InstanceClaim>> claim_instance(std::string_view identifier);
    std::unique_ptr<State> state_;
};

// Claims the instance of `identifier` (a plain name: no path separator) for the calling process
// and thread, which must also be the one to destroy the claim. Empty when another process of the
// same user already holds it; an error when the claim could not be tried at all. A process claims
// once: a second claim from the holding thread itself would be refused on POSIX but granted
// again on Windows, whose mutex counts its owner's waits.
[[nodiscard]] Result<std::optional<InstanceClaim>> claim_instance(std::string_view identifier);

// Asks the process that holds `identifier`'s instance to come forward, and waits at most
// `budget` for its answer. Ok once it has answered; an error when none could be reached or it
// did not answer in time (its event loop may be busy), after which it drops the request.
[[nodiscard]] Result<void> request_forward(std::string_view identifier, std::chrono::milliseconds budget);

}  // namespace platform
