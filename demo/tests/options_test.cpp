#include "options.hpp"

#include <gtest/gtest.h>

namespace demo {
namespace {

struct Accepted {
    const char* name;
    std::vector<std::string> args;
    std::uint16_t port;
    std::filesystem::path data_dir;
    bool no_heartbeat_exit;
};

void PrintTo(const Accepted& accepted, std::ostream* out) { *out << accepted.name; }

class AcceptedOptions : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedOptions, ParseToTheirValues) {
    const auto parsed = parse_options(GetParam().args);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed.value().port, GetParam().port);
    EXPECT_EQ(parsed.value().data_dir, GetParam().data_dir);
    EXPECT_EQ(parsed.value().no_heartbeat_exit, GetParam().no_heartbeat_exit);
}

INSTANTIATE_TEST_SUITE_P(
    , AcceptedOptions,
    ::testing::Values(
        // Exactly as the shell passes them, with a data folder a Chinese user would have.
        Accepted{"AsTheShellPassesThem",
                 {"--port", "8188", "--data-dir", "/home/王 小明/.local/share/库存", "--no-heartbeat-exit"},
                 8188, "/home/王 小明/.local/share/库存", true},
        Accepted{"InAnyOrder", {"--no-heartbeat-exit", "--data-dir", "d", "--port", "1"}, 1, "d", true},
        Accepted{"WithEqualsSigns", {"--port=65535", "--data-dir=a=b"}, 65535, "a=b", false},
        Accepted{"PortOnly", {"--port", "0"}, 0, "data", false},
        // A value that looks like an option is still the value asked for.
        Accepted{"ValueLikeAnOption", {"--data-dir", "--port", "--port", "9"}, 9, "--port", false}),
    [](const ::testing::TestParamInfo<Accepted>& param_info) { return std::string(param_info.param.name); });

class RejectedOptions : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(RejectedOptions, AreErrors) {
    const auto parsed = parse_options(GetParam());
    ASSERT_FALSE(parsed);
    EXPECT_FALSE(parsed.error().message.empty());
}

INSTANTIATE_TEST_SUITE_P(, RejectedOptions,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--data-dir", "d"},
                                           std::vector<std::string>{"--port"},
                                           std::vector<std::string>{"--port", "65536"},
                                           std::vector<std::string>{"--port", "-1"},
                                           std::vector<std::string>{"--port", "80x"},
                                           std::vector<std::string>{"--port", ""},
                                           std::vector<std::string>{"--port", "1", "--port", "2"},
                                           std::vector<std::string>{"--port", "1", "--data-dir"},
                                           std::vector<std::string>{"--port", "1", "--no-heartbeat-exit=yes"},
                                           std::vector<std::string>{"--port", "1", "extra"},
                                           std::vector<std::string>{"--port", "1", "--verbose"}));

}  // namespace
}  // namespace demo
