#include "deskview/line_records.hpp"

#include <algorithm>

namespace deskview {

namespace {

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// How many bytes the character that starts with `lead` takes; 1 for anything that starts none.
std::size_t length_from_lead(unsigned char lead) {
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

}  // namespace

std::size_t whole_characters(std::string_view text) noexcept {
    std::size_t start = text.size();
    std::size_t tail = 0;  // continuation bytes at the end
    while (tail < 3 && start > 0 && continuation(static_cast<unsigned char>(text[start - 1]))) {
        --start;
        ++tail;
    }
    if (start == 0) return text.size();
    const std::size_t lead = start - 1;
    return tail + 1 >= length_from_lead(static_cast<unsigned char>(text[lead])) ? text.size() : lead;
}

LineRecords::LineRecords(std::size_t max_record, std::function<void(std::string_view)> emit)
    : max_record_(max_record), emit_(std::move(emit)) {}

LineRecords::~LineRecords() {
    if (!pending_.empty()) emit_pending(pending_.size());
}

void LineRecords::emit_pending(std::size_t length) {
    std::string record = pending_.substr(0, length);
    if (!record.ends_with('\n')) record += '\n';
    pending_.erase(0, length);
    emit_(record);
}

void LineRecords::feed(std::string_view chunk) {
    while (!chunk.empty()) {
        if (pending_.size() >= max_record_) {
            // Full: a line feed next ends the line as it is; anything else opens another record,
            // which takes along the start of a character cut off at the limit.
            if (chunk.front() == '\n') {
                chunk.remove_prefix(1);
                emit_pending(pending_.size());
            } else {
                const std::size_t whole = whole_characters(pending_);
                emit_pending(whole == 0 ? pending_.size() : whole);
            }
            continue;
        }
        const auto end = chunk.find('\n');
        const auto take = std::min(end == std::string_view::npos ? chunk.size() : end + 1, max_record_ - pending_.size());
        pending_.append(chunk.substr(0, take));
        chunk.remove_prefix(take);
        if (pending_.ends_with('\n')) emit_pending(pending_.size());
    }
}

}  // namespace deskview
