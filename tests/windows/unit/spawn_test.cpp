// spawn() against real processes: arguments, working folder, inheritance, output, failures, poll.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "platform/win32/child_impl.hpp"
#include "platform/win32/error.hpp"
#include "platform/win32/text.hpp"
#include "win_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using wintest::Output;

nlohmann::json run_echo(const std::vector<std::string>& args, const std::filesystem::path& working_dir = {}) {
    std::vector<std::string> all{"echo"};
    all.insert(all.end(), args.begin(), args.end());
    auto child = wintest::start_helper(all, working_dir);
    EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error().message);
    if (!child) return {};
    Output output;
    output.attach(child.value());
    EXPECT_TRUE(wintest::wait_exited(child.value(), 30s));
    EXPECT_TRUE(output.wait_for("\n", 10s));
    return nlohmann::json::parse(output.text());
}

TEST(Spawn, TheProgramReceivesExactlyTheArgumentsGiven) {
    // The back-end's own command line, with a data folder that holds everything the quoting must
    // get right: blanks, a quote, Chinese, backslashes before a quote and at the end.
    const std::vector<std::string> args = {"--port", "8188", "--data-dir",
                                           R"(C:\Users\张 三\数据 "目录"\a\"b\)", "--no-heartbeat-exit",
                                           "", "trailing\\\\", "tab\there"};
    const nlohmann::json seen = run_echo(args);
    EXPECT_EQ(seen["argv"], nlohmann::json(args));
}

TEST(Spawn, StartsInTheGivenWorkingFolder) {
    const wintest::TempDir dir(L"spawn 工作 dir");
    const nlohmann::json seen = run_echo({}, dir.path());
    EXPECT_EQ(std::filesystem::path(platform::win32::widen(seen["cwd"].get<std::string>())), dir.path());
}

TEST(Spawn, TheProgramInheritsNoHandleButItsStandardStreams) {
    // An inheritable handle of the shell's own (as some library might make) stays with the shell.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE event = ::CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    auto child = wintest::start_helper({"probe-handle", std::to_string(reinterpret_cast<std::uintptr_t>(event))});
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE(wintest::wait_exited(child.value(), 30s));
    DWORD code = 0;
    ::GetExitCodeProcess(child.value().impl().process.get(), &code);
    ::CloseHandle(event);
    EXPECT_EQ(code, 3u) << "the child could use a handle it should never have had";
}

TEST(Spawn, DrainsBothStreamsSoTheChildNeverBlocks) {
    // 10 MiB on each stream: far past any pipe buffer, so the child would block without the drain.
    auto child = wintest::start_helper({"flood", "10"});
    ASSERT_TRUE(child.ok());
    Output output;
    output.attach(child.value());
    ASSERT_TRUE(wintest::wait_exited(child.value(), 120s));
    // Everything arrives, stdout and stderr alike, before the pipes report their end.
    const std::size_t expected = 2u * 10 * 1024 * 1024;
    for (int i = 0; i < 500 && output.text().size() < expected; ++i) ::Sleep(20);
    EXPECT_EQ(output.text().size(), expected);
}

TEST(Spawn, DestroyingTheChildStopsTheDrainButNotTheProcess) {
    auto child = wintest::start_helper({"sleep"});
    ASSERT_TRUE(child.ok());
    const DWORD pid = child.value().pid();
    Output output;
    output.attach(child.value());
    { const platform::Child gone = std::move(child).value(); }  // joins the drain thread
    EXPECT_TRUE(wintest::still_running_after(pid, 200ms));
    wintest::terminate(pid);
}

TEST(Spawn, FailuresCarryTheSystemsText) {
    const wintest::TempDir dir(L"spawn-failure");
    struct Case {
        std::filesystem::path program;
        DWORD code;
    };
    const Case cases[] = {
        {dir.path() / L"missing.exe", ERROR_FILE_NOT_FOUND},
        {dir.path() / L"no such folder" / L"x.exe", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        platform::LaunchOptions options;
        options.program = c.program;
        auto child = platform::spawn(options);
        ASSERT_FALSE(child.ok());
        EXPECT_EQ(child.error().code, static_cast<int>(c.code));
        EXPECT_EQ(child.error().message, platform::win32::windows_error(c.code).message);
        EXPECT_FALSE(child.error().message.empty());
    }
    // A missing working folder, and a NUL inside a value, are refused too.
    platform::LaunchOptions in_missing_folder;
    in_missing_folder.program = wintest::helper();
    in_missing_folder.working_dir = dir.path() / L"gone";
    EXPECT_FALSE(platform::spawn(in_missing_folder).ok());
    platform::LaunchOptions with_nul;
    with_nul.program = wintest::helper();
    with_nul.args = {std::string("a\0b", 3)};
    auto refused = platform::spawn(with_nul);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ERROR_INVALID_PARAMETER);
}

TEST(Spawn, PollAndExitStatusTellRunningFromExited) {
    auto running = wintest::start_helper({"sleep"});
    ASSERT_TRUE(running.ok());
    EXPECT_EQ(running.value().poll(), platform::ProcessState::running);
    EXPECT_FALSE(running.value().exit_status().ok()) << "no status while it runs";
    // What an event loop waits on is the process itself, signalled once it has ended.
    const auto waitable = reinterpret_cast<HANDLE>(running.value().exit_waitable());
    EXPECT_EQ(::WaitForSingleObject(waitable, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_NE(running.value().pid(), 0u);
    EXPECT_EQ(running.value().pid(), ::GetProcessId(running.value().impl().process.get()));
    wintest::terminate(running.value().pid());
    EXPECT_TRUE(wintest::wait_exited(running.value(), 10s));
    EXPECT_EQ(running.value().poll(), platform::ProcessState::exited);
    EXPECT_EQ(::WaitForSingleObject(waitable, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(running.value().exit_status().ok());

    // 259 is STILL_ACTIVE: a program that exits with it must still read as exited, with its code.
    for (const int code : {0, 7, 259}) {
        auto child = wintest::start_helper({"exit", std::to_string(code)});
        ASSERT_TRUE(child.ok());
        EXPECT_TRUE(wintest::wait_exited(child.value(), 30s)) << code;
        EXPECT_EQ(child.value().poll(), platform::ProcessState::exited) << code;
        const auto status = child.value().exit_status();
        ASSERT_TRUE(status.ok()) << code;
        EXPECT_EQ(status.value(), (platform::ExitStatus{platform::ExitStatus::Kind::code, code}));
    }
}

}  // namespace
