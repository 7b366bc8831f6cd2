// The programs started on the user's behalf get the user's environment as it was when this
// program started, without the settings the program made for itself afterwards.
//
// A program of its own with its own main: the snapshot is taken once per process, first thing,
// as the shell's main does.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/environment.hpp"
#include "platform/job.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "test_support.hpp"

namespace {

using namespace platform_test;
namespace fs = std::filesystem;

constexpr const char* kUserSetting = "PLATFORM_TEST_USER_SETTING";
constexpr const char* kShellSetting = "PLATFORM_TEST_SHELL_SETTING";

std::map<std::string, std::string> parse(const std::string& text, char separator) {
    std::map<std::string, std::string> variables;
    std::istringstream in(text);
    std::string entry;
    while (std::getline(in, entry, separator)) {
        const auto equals = entry.find('=');
        if (equals != std::string::npos) variables[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    return variables;
}

void expect_the_users(const std::map<std::string, std::string>& variables) {
    ASSERT_FALSE(variables.empty());
    EXPECT_EQ(variables.count(kShellSetting), 0u) << "the program's own setting reached the child";
    const auto user = variables.find(kUserSetting);
    ASSERT_NE(user, variables.end()) << "the user's setting, removed by the program later, is missing";
    EXPECT_EQ(user->second, "user");
}

TEST(UserEnvironment, IsTheOneTakenFirst) {
    const auto kept = parse([] {
        std::string joined;
        for (const auto& entry : platform::user_environment()) joined += entry + '\n';
        return joined;
    }(), '\n');
    expect_the_users(kept);
    EXPECT_STREQ(std::getenv(kShellSetting), "shell") << "the program's own environment is its own";
}

TEST(UserEnvironment, IsWhatStartedProgramsGetWithOrWithoutAJob) {
    for (const bool with_job : {false, true}) {
        SCOPED_TRACE(with_job ? "under a job" : "our own child");
        std::optional<platform::Job> job;
        platform::LaunchOptions options = child_options({"sleep"});
        if (with_job) {
            auto made = platform::Job::create();
            ASSERT_TRUE(made.ok()) << made.error().error.message;
            job.emplace(std::move(made.value()));
            options.job = &*job;
        }
        auto child = platform::spawn(options);
        ASSERT_TRUE(child.ok()) << child.error().message;
        const auto environ_of = read_file("/proc/" + std::to_string(child.value().pid()) + "/environ");
        (void)platform::kill_tree(child.value());
        ASSERT_TRUE(environ_of.has_value());
        expect_the_users(parse(*environ_of, '\0'));
    }
}

// The handler of a link: a desktop entry of ours registered for a scheme of ours, whose program
// writes down its environment.
TEST(UserEnvironment, IsWhatALinksHandlerGets) {
    TempDir temp;
    const fs::path data = temp / "data";
    const fs::path config = temp / "config";
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    const fs::path dump = temp / "dump-env";
    const fs::path seen = temp / "env";
    {
        std::ofstream script(dump);
        script << "#!/bin/sh\nenv -0 > '" << seen.string() << ".part' && mv '" << seen.string() << ".part' '"
               << seen.string() << "'\n";
    }
    ::chmod(dump.c_str(), 0700);
    {
        std::ofstream entry(data / "applications" / "platform-env-test.desktop");
        entry << "[Desktop Entry]\nType=Application\nName=env test\nExec=" << dump.string()
              << " %u\nMimeType=x-scheme-handler/x-platform-env-test;\n";
    }
    {
        std::ofstream list(config / "mimeapps.list");
        list << "[Default Applications]\nx-scheme-handler/x-platform-env-test=platform-env-test.desktop\n";
    }
    // Where GIO looks for handlers; read on its first use, which is this one.
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const auto opened = platform::open_url("x-platform-env-test://item/42");
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    const std::string text = await_file(seen);
    expect_the_users(parse(text, '\0'));
}

}  // namespace

int main(int argc, char** argv) {
    // The user started us with one setting and without the other; the program then changes both.
    ::setenv(kUserSetting, "user", 1);
    ::unsetenv(kShellSetting);
    platform::keep_user_environment();
    ::setenv(kShellSetting, "shell", 1);
    ::unsetenv(kUserSetting);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
