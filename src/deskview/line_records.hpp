#pragma once
// Cuts a program's output, which arrives in pieces of any size, into line records for a log.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace deskview {

class LineRecords {
public:
    // Each record goes to `emit` with its line feed. A line longer than `max_record` bytes is cut
    // into records of at most that many bytes (each given a line feed), never inside a UTF-8
    // character: the log stays readable text however the output was cut.
    LineRecords(std::size_t max_record, std::function<void(std::string_view)> emit);
    LineRecords(const LineRecords&) = delete;
    LineRecords& operator=(const LineRecords&) = delete;
    // Whatever is left without a line feed is emitted too.
    ~LineRecords();

    void feed(std::string_view chunk);

private:
    void emit_pending(std::size_t length);

    std::size_t max_record_;
    std::function<void(std::string_view)> emit_;
    std::string pending_;
};

// The longest start of `text` that does not end inside a UTF-8 character (all of it when it
// ends on a whole one, or when its bytes are no UTF-8 at all).
[[nodiscard]] std::size_t whole_characters(std::string_view text) noexcept;

}  // namespace deskview
