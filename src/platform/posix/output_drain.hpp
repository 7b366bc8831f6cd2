#pragma once
// Reads a child's standard output and standard error on a background thread.

#include <atomic>
#include <functional>
#include <string_view>
#include <thread>

#include "platform/unique_fd.hpp"

namespace platform::posix {

// Owns the shell's read ends of a child's two output pipes. Destroying it stops the thread:
// whatever the pipes already hold is still passed on, then the thread is joined; the pipes close.
class OutputDrain {
public:
    using Sink = std::function<void(std::string_view)>;

    OutputDrain(UniqueFd out, UniqueFd err) noexcept;
    OutputDrain(const OutputDrain&) = delete;
    OutputDrain& operator=(const OutputDrain&) = delete;
    ~OutputDrain();

    // Starts the thread; later calls do nothing.
    void start(Sink sink);

private:
    void run() noexcept;
    void deliver(std::string_view chunk) noexcept;

    UniqueFd out_;
    UniqueFd err_;
    UniqueFd wake_;  // eventfd: the destructor's "stop now"
    std::atomic<bool> stop_{false};
    Sink sink_;
    std::thread thread_;
};

}  // namespace platform::posix
