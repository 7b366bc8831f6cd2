// The output drain's thread (Windows); see output_drain.hpp.
//
// Anonymous pipes allow only blocking reads, which another thread cannot interrupt reliably, so
// the pipes are named pipes read with overlapped I/O: one thread waits on both reads and on the
// stop event together.

#include "platform/win32/output_drain.hpp"

#include <system_error>

namespace platform::win32 {

OutputDrain::OutputDrain(UniqueWinHandle out, UniqueWinHandle err) noexcept {
    streams_[0].pipe = std::move(out);
    streams_[1].pipe = std::move(err);
}

OutputDrain::~OutputDrain() {
    if (!thread_.joinable()) return;
    ::SetEvent(stop_.get());
    thread_.join();
}

void OutputDrain::start(Sink sink) {
    if (thread_.joinable() || (!streams_[0].pipe && !streams_[1].pipe)) return;
    stop_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    for (Stream& stream : streams_) stream.done.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // Without its events the thread could neither wait nor be stopped: then the output is not
    // read at all, exactly as if no one had asked.
    if (!stop_ || !streams_[0].done || !streams_[1].done) return;
    sink_ = std::move(sink);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        sink_ = nullptr;
    }
}

void OutputDrain::deliver(std::string_view chunk) noexcept {
    if (!sink_ || chunk.empty()) return;
    try {
        sink_(chunk);
    } catch (...) {
        // A failing sink must not end the shell, nor stop the reading: the child would block on
        // a full pipe. Its output is read and dropped from now on.
        sink_ = nullptr;
    }
}

void OutputDrain::begin_read(Stream& stream) noexcept {
    if (!stream.pipe) return;
    stream.overlapped = OVERLAPPED{};
    stream.overlapped.hEvent = stream.done.get();
    ::ResetEvent(stream.done.get());
    // Finished at once or still pending: either way the event is set when it is done and
    // GetOverlappedResult tells how it went.
    if (::ReadFile(stream.pipe.get(), stream.buffer.data(), static_cast<DWORD>(stream.buffer.size()), nullptr,
                   &stream.overlapped) ||
        ::GetLastError() == ERROR_IO_PENDING) {
        stream.pending = true;
        return;
    }
    stream.pipe.reset();  // broken (the child side closed) or failed for good
}

DWORD OutputDrain::finish_read(Stream& stream, bool wait) noexcept {
    DWORD got = 0;
    const BOOL ok = ::GetOverlappedResult(stream.pipe.get(), &stream.overlapped, &got, wait ? TRUE : FALSE);
    if (!ok && ::GetLastError() == ERROR_IO_INCOMPLETE) return 0;
    stream.pending = false;
    if (!ok && ::GetLastError() != ERROR_MORE_DATA) {
        // ERROR_BROKEN_PIPE: every writer is gone. ERROR_OPERATION_ABORTED: cancelled on stop.
        if (::GetLastError() != ERROR_OPERATION_ABORTED) stream.pipe.reset();
        return 0;
    }
    deliver({stream.buffer.data(), got});
    return got;
}

void OutputDrain::flush(Stream& stream) noexcept {
    if (!stream.pipe) return;
    if (stream.pending) {
        ::CancelIoEx(stream.pipe.get(), &stream.overlapped);
        // The read may have completed just before the cancel; its data is passed on then.
        finish_read(stream, true);
    }
    // What the pipe holds at this moment, and no more: a descendant that keeps writing cannot
    // hold the stop up.
    DWORD available = 0;
    if (!stream.pipe || !::PeekNamedPipe(stream.pipe.get(), nullptr, 0, nullptr, &available, nullptr)) return;
    for (DWORD left = available; left > 0;) {
        begin_read(stream);
        if (!stream.pending) return;
        const DWORD got = finish_read(stream, true);
        if (got == 0) return;
        left -= got < left ? got : left;
    }
}

void OutputDrain::run() noexcept {
    for (Stream& stream : streams_) begin_read(stream);
    std::size_t first = 0;
    for (;;) {
        HANDLE waits[3];
        Stream* owners[2];
        DWORD count = 0;
        // WaitForMultipleObjects reports the lowest ready index: the streams take turns at being
        // listed first, so a chatty one cannot starve the other.
        first ^= 1;
        for (Stream* candidate : {&streams_[first], &streams_[first ^ 1]}) {
            Stream& stream = *candidate;
            if (stream.pipe && stream.pending) {
                owners[count] = &stream;
                waits[count++] = stream.done.get();
            }
        }
        if (count == 0) break;  // both pipes ended
        waits[count] = stop_.get();
        const DWORD woke = ::WaitForMultipleObjects(count + 1, waits, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0 + count || woke == WAIT_FAILED) break;
        if (woke >= WAIT_OBJECT_0 + count) continue;
        // One chunk from the pipe that woke us per round.
        Stream& ready = *owners[woke - WAIT_OBJECT_0];
        finish_read(ready, false);
        if (ready.pipe && !ready.pending) begin_read(ready);
    }
    // Stopping (or done): pass on what the pipes already hold, without waiting for more.
    for (Stream& stream : streams_) flush(stream);
}

}  // namespace platform::win32
