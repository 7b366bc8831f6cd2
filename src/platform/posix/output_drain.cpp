// The output drain's thread; see output_drain.hpp.

#include "platform/posix/output_drain.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace platform::posix {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
// Used only when no eventfd could be made: the thread then looks at the stop flag this often.
constexpr int kFallbackPollMs = 100;

enum class ReadOutcome { data, again, closed };

ReadOutcome read_chunk(UniqueFd& fd, std::array<char, kChunk>& buffer, std::size_t& got) noexcept {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n > 0) {
        got = static_cast<std::size_t>(n);
        return ReadOutcome::data;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return ReadOutcome::again;
    fd.reset();  // end-of-file, or an error that will not go away
    return ReadOutcome::closed;
}

}  // namespace

OutputDrain::OutputDrain(UniqueFd out, UniqueFd err) noexcept
    : out_(std::move(out)), err_(std::move(err)) {}

OutputDrain::~OutputDrain() {
    if (!thread_.joinable()) return;
    stop_.store(true);
    if (wake_) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
    }
    thread_.join();
}

void OutputDrain::start(Sink sink) {
    if (thread_.joinable() || (!out_ && !err_)) return;
    sink_ = std::move(sink);
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to be had: the child's output is not read, exactly as if no one had asked.
        sink_ = nullptr;
    }
}

void OutputDrain::deliver(std::string_view chunk) noexcept {
    if (!sink_) return;
    try {
        sink_(chunk);
    } catch (...) {
        // A failing sink must not end the shell, nor stop the reading: the child would block on
        // a full pipe. Its output is read and dropped from now on.
        sink_ = nullptr;
    }
}

void OutputDrain::run() noexcept {
    std::array<char, kChunk> buffer{};
    std::size_t got = 0;
    while ((out_ || err_) && !stop_.load()) {
        std::array<pollfd, 3> watched{};
        watched[0] = {out_ ? out_.get() : -1, POLLIN, 0};
        watched[1] = {err_ ? err_.get() : -1, POLLIN, 0};
        watched[2] = {wake_ ? wake_.get() : -1, POLLIN, 0};
        const int ready = ::poll(watched.data(), watched.size(), wake_ ? -1 : kFallbackPollMs);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0 || watched[2].revents != 0) continue;  // the loop condition sees stop_
        // One chunk from each ready pipe per round, so a chatty stream cannot starve the other.
        for (int i = 0; i < 2; ++i) {
            if (watched[static_cast<std::size_t>(i)].revents == 0) continue;
            UniqueFd& fd = i == 0 ? out_ : err_;
            if (read_chunk(fd, buffer, got) == ReadOutcome::data) deliver({buffer.data(), got});
        }
    }
    // Stopping: pass on what the pipes hold at this moment, without waiting for more — and no
    // more than that, so a descendant that keeps writing cannot hold the stop up.
    for (UniqueFd* fd : {&out_, &err_}) {
        if (!*fd) continue;
        ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
        int held = 0;
        if (::ioctl(fd->get(), FIONREAD, &held) != 0) continue;
        for (auto left = static_cast<std::size_t>(held); left > 0;) {
            const ReadOutcome outcome = read_chunk(*fd, buffer, got);
            if (outcome == ReadOutcome::data) {
                deliver({buffer.data(), got});
                left -= std::min(got, left);
            } else if (outcome == ReadOutcome::closed || errno == EAGAIN) {
                break;
            }
        }
    }
}

}  // namespace platform::posix
