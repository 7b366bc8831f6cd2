// LineRecords: output cut into line records, long lines cut at character boundaries.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deskview/line_records.hpp"

namespace deskview {
namespace {

std::vector<std::string> records_of(std::size_t max, const std::vector<std::string>& chunks) {
    std::vector<std::string> records;
    {
        LineRecords cutter(max, [&](std::string_view record) { records.emplace_back(record); });
        for (const auto& chunk : chunks) cutter.feed(chunk);
    }
    return records;
}

TEST(LineRecords, LinesArriveWholeHoweverTheOutputWasCut) {
    EXPECT_EQ(records_of(16, {"fir", "st\nsec", "ond\n", "third"}),
              (std::vector<std::string>{"first\n", "second\n", "third\n"}));
}

TEST(LineRecords, ALongLineIsCutIntoRecordsOfTheLimit) {
    EXPECT_EQ(records_of(4, {"abcdefghij\n"}), (std::vector<std::string>{"abcd\n", "efgh\n", "ij\n"}));
}

// "数" is three bytes (E6 95 B0), "😀" four: a cut inside one moves before it, and the character
// opens the next record whole.
TEST(LineRecords, NoCutFallsInsideACharacter) {
    struct Case {
        const char* name;
        std::size_t max;
        std::string line;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"three-byte after one", 3, "a数b\n", {"a\n", "数\n", "b\n"}},
        {"three-byte after two", 4, "ab数\n", {"ab\n", "数\n"}},
        {"exactly whole", 6, "数据数据\n", {"数据\n", "数据\n"}},
        {"four-byte", 5, "ab😀c\n", {"ab\n", "😀c\n"}},
        {"two-byte", 3, "abé\n", {"ab\n", "é\n"}},
    };
    for (const Case& c : cases) EXPECT_EQ(records_of(c.max, {c.line}), c.expected) << c.name;
}

TEST(LineRecords, TheLogLimitKeepsEveryRecordValidUtf8) {
    // A back-end that prints one long line of Chinese: 4096 is not a multiple of 3.
    std::string line;
    for (int i = 0; i < 3000; ++i) line += "库";
    const auto records = records_of(4096, {line.substr(0, 5000), line.substr(5000) + "\n"});
    std::string joined;
    for (const auto& record : records) {
        ASSERT_LE(record.size(), 4097u);
        ASSERT_EQ(record.size() % 3, 1u) << "whole characters and the line feed";
        joined += record.substr(0, record.size() - 1);
    }
    EXPECT_EQ(joined, line);
}

TEST(LineRecords, BytesThatAreNoUtf8AreCutAtTheLimit) {
    EXPECT_EQ(records_of(3, {"\x80\x80\x80\x80\n"}), (std::vector<std::string>{"\x80\x80\x80\n", "\x80\n"}));
    EXPECT_EQ(whole_characters("\xff\xfe"), 2u);
}

}  // namespace
}  // namespace deskview
