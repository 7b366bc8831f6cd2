#include "modes.hpp"

#include <gtest/gtest.h>

namespace demo {
namespace {

using std::chrono::milliseconds;

TEST(Modes, EmptyMeansANormalServer) {
    for (const char* text : {"", " ", ",", " , "}) {
        const auto modes = parse_modes(text);
        ASSERT_TRUE(modes) << text;
        EXPECT_FALSE(modes.value().unhealthy_for || modes.value().no_content || modes.value().bind_delay ||
                     modes.value().hang || modes.value().exit_code || modes.value().flood_mib ||
                     modes.value().grandchild || modes.value().exit_after || modes.value().load_beacon)
            << text;
    }
}

TEST(Modes, EveryTokenCombinesWithTheOthers) {
    const auto parsed = parse_modes(
        "unhealthy:3, no-content,bind-delay:0.25,hang,exit:7,flood:16,grandchild,exit-after:1.5,load-beacon");
    ASSERT_TRUE(parsed) << parsed.error().message;
    const Modes& modes = parsed.value();
    EXPECT_EQ(modes.unhealthy_for, milliseconds(3000));
    EXPECT_TRUE(modes.no_content);
    EXPECT_EQ(modes.bind_delay, milliseconds(250));
    EXPECT_TRUE(modes.hang);
    EXPECT_EQ(modes.exit_code, 7);
    EXPECT_EQ(modes.flood_mib, 16u);
    EXPECT_TRUE(modes.grandchild);
    EXPECT_EQ(modes.exit_after, milliseconds(1500));
    EXPECT_TRUE(modes.load_beacon);
}

TEST(Modes, BoundaryValuesAreAccepted) {
    const auto parsed = parse_modes("exit:0,unhealthy:0,flood:0");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed.value().exit_code, 0);
    EXPECT_EQ(parsed.value().unhealthy_for, milliseconds(0));
    EXPECT_EQ(parsed.value().flood_mib, 0u);
    EXPECT_EQ(parse_modes("exit:255").value().exit_code, 255);
}

class RejectedModes : public ::testing::TestWithParam<const char*> {};

TEST_P(RejectedModes, AreErrorsNamingTheToken) {
    const auto parsed = parse_modes(GetParam());
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().message.find('"'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(, RejectedModes,
                         ::testing::Values("teleport", "hang,teleport", "unhealthy", "unhealthy:", "unhealthy:x",
                                           "unhealthy:-1", "unhealthy:nan", "unhealthy:inf", "bind-delay:1e9",
                                           "exit:256", "exit:-1", "exit:1.5", "flood:-1", "flood:1.5",
                                           "flood:100000", "hang:1", "no-content:0", "grandchild:2",
                                           "exit-after", "load-beacon:1", "Hang"));

}  // namespace
}  // namespace demo
