// total_memory_bytes and open_url.

#include "platform/system.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

TEST(TotalMemory, MatchesWhatTheKernelReportsInMeminfo) {
    // Each pass takes a line's first word and skips the rest of that line. Without a MemTotal line
    // the reads fail, kib stays 0 and the assertion below stops the test.
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    while (meminfo >> key && key != "MemTotal:") meminfo.ignore(256, '\n');
    meminfo >> kib;
    ASSERT_GT(kib, 0u);

    const auto bytes = platform::total_memory_bytes();
    ASSERT_TRUE(bytes.has_value());
    // Meminfo counts in KiB: 16384 there must come back as exactly 16777216 bytes.
    EXPECT_EQ(*bytes, kib * 1024);
}

TEST(OpenUrl, SchemeWithoutHandlerIsRefusedWithAReason) {
    const auto opened = platform::open_url("no-such-scheme-for-platform-tests://item/42");
    ASSERT_FALSE(opened.ok());
    EXPECT_FALSE(opened.error().message.empty());
}

}  // namespace
