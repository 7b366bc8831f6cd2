// spawn(): what the program receives, what it inherits, how failures come back, poll().

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "platform/job.hpp"
#include "platform/process.hpp"
#include "test_support.hpp"

namespace {

using namespace platform_test;

// Words that a command interpreter would split, expand or act on; each must arrive as is.
const std::vector<std::string> kTrickyArguments = {
    "--data-dir",
    "/home/someone/My Documents/数据 目录",
    "中文参数",
    "\"double\" and 'single' quotes",
    "$(touch /tmp/platform-test-pwned)",
    "`id`",
    "a;b && c | d > e",
    "",
    "back\\slash",
    "*",
    "tab\there",
    "new\nline",
};

std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> parts;
    std::string current;
    for (const char c : text) {
        if (c == '\0') {
            parts.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    return parts;
}

// Every case runs once as our own child and once under a job's guard.
class SpawnModes : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        auto made = platform::Job::create();
        ASSERT_TRUE(made.ok()) << made.error().error.message;
        job_.emplace(std::move(made.value()));
    }
    // A job exists in both modes: a program started outside it must not inherit it either.
    platform::LaunchOptions with_mode(platform::LaunchOptions options) {
        options.job = GetParam() ? &*job_ : nullptr;
        return options;
    }
    std::optional<platform::Job> job_;
};

INSTANTIATE_TEST_SUITE_P(Platform, SpawnModes, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "UnderJob" : "Direct"; });

TEST_P(SpawnModes, ArgumentsAndWorkingFolderArriveExactly) {
    TempDir temp;
    const std::filesystem::path workdir = temp / "工作 目录";
    std::filesystem::create_directory(workdir);
    const std::filesystem::path record = temp / "record";
    std::vector<std::string> words = {"record", record.string()};
    words.insert(words.end(), kTrickyArguments.begin(), kTrickyArguments.end());
    platform::LaunchOptions options = with_mode(child_options(words));
    options.working_dir = workdir;

    auto child = platform::spawn(options);
    ASSERT_TRUE(child.ok()) << child.error().message;

    const std::vector<std::string> received = split_nul(await_file(record));
    ASSERT_EQ(received.size(), kTrickyArguments.size() + 1);
    EXPECT_EQ(received[0], workdir.string());
    EXPECT_EQ(std::vector<std::string>(received.begin() + 1, received.end()), kTrickyArguments);
    EXPECT_FALSE(std::filesystem::exists("/tmp/platform-test-pwned"));
    EXPECT_TRUE(eventually([&] { return child.value().poll() == platform::ProcessState::exited; }));
    EXPECT_TRUE(platform::kill_tree(child.value()).ok());  // reaps it when it is our own child
}

TEST_P(SpawnModes, ChildInheritsOnlyItsStandardStreams) {
    // Descriptors opened without O_CLOEXEC, as careless library code would.
    const int stray_file = ::open("/dev/null", O_RDONLY);
    int stray_pipe[2];
    ASSERT_EQ(::pipe(stray_pipe), 0);
    TempDir temp;
    const std::filesystem::path listing = temp / "fds";

    auto child = platform::spawn(with_mode(child_options({"fds", listing.string(), "sleep"})));
    ASSERT_TRUE(child.ok()) << child.error().message;
    const pid_t pid = static_cast<pid_t>(child.value().pid());

    std::map<int, std::string> targets;
    std::istringstream lines(await_file(listing));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t blank = line.find(' ');
        targets[std::stoi(line.substr(0, blank))] = line.substr(blank + 1);
    }
    std::set<int> seen;
    for (const auto& [fd, target] : targets) seen.insert(fd);
    std::set<int> expected = {1, 2};
    if (::fcntl(0, F_GETFD) != -1) expected.insert(0);  // standard input is inherited as it is
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(targets[1].rfind("pipe:", 0), 0u) << targets[1];
    EXPECT_EQ(targets[2].rfind("pipe:", 0), 0u) << targets[2];
    EXPECT_NE(targets[1], targets[2]) << "standard output and error need pipes of their own";

    if (GetParam()) {
        // The guard keeps exactly the job pipe's read end, its control socket, a pidfd of the
        // program and a signalfd for its children's ends. Any more, the job's write end above
        // all, and closing the job would go unnoticed; the program's pipes would never reach
        // end-of-file.
        const pid_t guard = parent_of(pid);
        ASSERT_NE(guard, ::getpid());
        EXPECT_TRUE(eventually([&] { return open_fds(guard).size() == 4; }))
            << open_fds(guard).size() << " descriptors";
        for (const int fd : open_fds(guard)) {
            EXPECT_NE(access_mode(guard, fd), O_WRONLY) << "write-only descriptor " << fd;
        }
    } else {
        EXPECT_EQ(parent_of(pid), ::getpid());
    }

    EXPECT_TRUE(platform::kill_tree(child.value()).ok());
    ::close(stray_file);
    ::close(stray_pipe[0]);
    ::close(stray_pipe[1]);
}

TEST_P(SpawnModes, PollFollowsTheProcess) {
    TempDir temp;
    const std::filesystem::path trigger = temp / "go";
    auto child = platform::spawn(with_mode(child_options({"wait", trigger.string(), "exit", "3"})));
    ASSERT_TRUE(child.ok()) << child.error().message;

    EXPECT_GT(child.value().pid(), 0u);
    EXPECT_EQ(child.value().poll(), platform::ProcessState::running);
    EXPECT_EQ(child.value().poll(), platform::ProcessState::running) << "poll must change nothing";
    std::ofstream(trigger).put('x');
    EXPECT_TRUE(eventually([&] { return child.value().poll() == platform::ProcessState::exited; }));
    EXPECT_EQ(child.value().poll(), platform::ProcessState::exited);

    if (!GetParam()) {
        // poll does not reap: the exit status is still there for us.
        int status = 0;
        ASSERT_EQ(::waitpid(static_cast<pid_t>(child.value().pid()), &status, 0),
                  static_cast<pid_t>(child.value().pid()));
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 3);
    }
}

TEST(Spawn, MovedFromChildAnswersSafely) {
    auto child = platform::spawn(child_options({"exit", "0"}));
    ASSERT_TRUE(child.ok()) << child.error().message;
    platform::Child kept = std::move(child.value());
    EXPECT_EQ(child.value().pid(), 0u);
    EXPECT_EQ(child.value().poll(), platform::ProcessState::unknown);
    EXPECT_TRUE(eventually([&] { return kept.poll() == platform::ProcessState::exited; }));
    EXPECT_TRUE(platform::kill_tree(kept).ok());
}

// A relative program path means what it says where the caller stands, not inside the child's
// working folder.
TEST(Spawn, RelativeProgramIsTakenFromTheCallersFolder) {
    TempDir temp;
    const std::filesystem::path caller_dir = std::filesystem::current_path();
    std::filesystem::current_path(kChildExe.parent_path());
    platform::LaunchOptions options;
    options.program = kChildExe.filename();
    options.args = {"record", (temp / "record").string()};
    options.working_dir = temp.path();
    auto child = platform::spawn(options);
    std::filesystem::current_path(caller_dir);
    ASSERT_TRUE(child.ok()) << child.error().message;
    EXPECT_EQ(split_nul(await_file(temp / "record")).at(0), temp.path().string());
    EXPECT_TRUE(eventually([&] { return child.value().poll() == platform::ProcessState::exited; }));
    EXPECT_TRUE(platform::kill_tree(child.value()).ok());
}

TEST(Spawn, ArgumentWithNulIsRefusedBeforeAnythingStarts) {
    platform::LaunchOptions options = child_options({"exit", "0"});
    options.args.push_back(std::string("cut\0short", 9));
    auto child = platform::spawn(options);
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error().code, EINVAL);
}

// Failures to start, reported by a stand-in shell that is a child subreaper, so that anything
// the failed attempt left behind (the program, a guard) would show up as its child.
struct StartFailure {
    const char* name;
    const char* program;  // relative to a temporary folder prepared below
    const char* workdir;  // nullptr: none given
    int code;
};

// Names the case in test listings instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const StartFailure& failure, std::ostream* out) {
    *out << failure.name;
}

const StartFailure kStartFailures[] = {
    {"MissingFile", "no-such-program", nullptr, ENOENT},
    {"Folder", "a-folder", nullptr, EISDIR},
    {"NotExecutable", "not-executable", nullptr, EACCES},
    {"NotAProgram", "garbage-with-exec-bit", nullptr, ENOEXEC},
    {"MissingWorkingFolder", "@child", "no-such-folder", ENOENT},
};

class SpawnFailure : public ::testing::TestWithParam<std::tuple<StartFailure, std::string>> {};

INSTANTIATE_TEST_SUITE_P(Platform, SpawnFailure,
                         ::testing::Combine(::testing::ValuesIn(kStartFailures),
                                            ::testing::Values(std::string("direct"),
                                                              std::string("job"))),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).name) + "_" +
                                    std::get<1>(p.param);
                         });

TEST_P(SpawnFailure, IsReportedWithTheSystemTextAndLeavesNothingBehind) {
    const auto& [failure, mode] = GetParam();
    TempDir temp;
    std::filesystem::create_directory(temp / "a-folder");
    std::ofstream(temp / "not-executable") << "#!/bin/sh\nexit 0\n";
    { std::ofstream(temp / "garbage-with-exec-bit") << "\x01\x02\x03 not a program\n"; }
    std::filesystem::permissions(temp / "garbage-with-exec-bit", std::filesystem::perms::owner_all);
    const std::string program = std::string(failure.program) == "@child"
                                    ? kChildExe.string()
                                    : (temp / failure.program).string();

    platform::LaunchOptions options;
    options.program = kJobOwnerExe;
    options.args = {"spawn-fails", program, mode};
    if (failure.workdir != nullptr) options.args.push_back((temp / failure.workdir).string());
    const Finished owner = run_to_end(options);
    ASSERT_TRUE(WIFEXITED(owner.status) && WEXITSTATUS(owner.status) == 0) << owner.output;

    std::istringstream lines(owner.output);
    std::string first, verdict;
    std::getline(lines, first);
    std::getline(lines, verdict);
    std::istringstream words(first);
    std::string tag, message;
    int code = 0;
    words >> tag >> code;
    std::getline(words >> std::ws, message);
    EXPECT_EQ(tag, "error") << owner.output;
    EXPECT_EQ(code, failure.code) << message;
    EXPECT_EQ(message, std::strerror(failure.code));
    EXPECT_EQ(verdict, "clean");
}

}  // namespace
