#pragma once
// Reads a child's standard output and standard error on a background thread (Windows).

#include <array>
#include <functional>
#include <string_view>
#include <thread>

#include "platform/win32/unique_win_handle.hpp"

namespace platform::win32 {

// Owns the shell's read ends of a child's two output pipes (overlapped handles, see
// output_pipe.hpp). Destroying it stops the thread: whatever the pipes already hold is still
// passed on, then the thread is joined; the pipes close.
class OutputDrain {
public:
    using Sink = std::function<void(std::string_view)>;

    OutputDrain(UniqueWinHandle out, UniqueWinHandle err) noexcept;
    OutputDrain(const OutputDrain&) = delete;
    OutputDrain& operator=(const OutputDrain&) = delete;
    ~OutputDrain();

    // Starts the thread; later calls do nothing.
    void start(Sink sink);

private:
    static constexpr std::size_t kChunk = 64 * 1024;

    // One pipe with its read in flight.
    struct Stream {
        UniqueWinHandle pipe;
        UniqueWinHandle done;  // manual-reset event of the overlapped read
        OVERLAPPED overlapped{};
        bool pending = false;
        std::array<char, kChunk> buffer{};
    };

    void run() noexcept;
    void deliver(std::string_view chunk) noexcept;
    // Starts the next read on `stream`; closes it when the pipe has ended.
    void begin_read(Stream& stream) noexcept;
    // Collects the finished read of `stream` and passes its data on; returns how many bytes.
    DWORD finish_read(Stream& stream, bool wait) noexcept;
    // On stop: passes on what `stream` still holds without waiting for more.
    void flush(Stream& stream) noexcept;

    Stream streams_[2];
    UniqueWinHandle stop_;  // manual-reset event: the destructor's "stop now"
    Sink sink_;
    std::thread thread_;
};

}  // namespace platform::win32
