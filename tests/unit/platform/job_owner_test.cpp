// The job against every way its owner (the shell) and its guard can be lost: killed together as
// `killall -9` does, the guard killed or stopped alone, the program turning on its guard. The
// owner is a stand-in process (platform_job_owner); everything is signalled by pid, never by name.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/job.hpp"
#include "platform/process.hpp"
#include "test_support.hpp"

namespace {

using namespace platform_test;
using std::chrono::milliseconds;

// What the issue asks of the kernel-enforced job: nothing of the tree left a second after.
constexpr milliseconds kTreeGoneWithin{1000};

// A job owner running the helper's tree (a setsid() grandchild and a double-forked orphan) under
// its job.
struct OwnedTree {
    std::optional<platform::Child> owner;
    OutputCollector output;
    pid_t program = 0;
    pid_t guard = 0;
    TreePids tree;
    bool by_kernel = false;
    std::string enforcement;

    [[nodiscard]] pid_t owner_pid() const { return static_cast<pid_t>(owner->pid()); }
    [[nodiscard]] std::vector<pid_t> members() const {
        return {program, tree.grandchild, tree.orphan, guard};
    }
};

struct OwnerOptions {
    bool fallback = false;
    std::vector<std::string> first_words;  // run by the program before it builds its tree
    std::vector<std::string> owner_flags;
    std::filesystem::path owner_exe = kJobOwnerExe;
};

// Starts the owner and waits until its tree stands; the test fails (and returns false) if not.
bool start_owned_tree(OwnedTree& owned, const TempDir& temp, const OwnerOptions& how) {
    platform::LaunchOptions options;
    options.program = how.owner_exe;
    options.args = {"own"};
    if (how.fallback) options.args.push_back("--fallback");
    options.args.insert(options.args.end(), how.owner_flags.begin(), how.owner_flags.end());
    options.args.push_back(kChildExe.string());
    options.args.insert(options.args.end(), how.first_words.begin(), how.first_words.end());
    options.args.insert(options.args.end(), {"tree", (temp / "pids").string(), "sleep"});
    auto owner = platform::spawn(options);
    if (!owner) {
        ADD_FAILURE() << owner.error().message;
        return false;
    }
    owned.owner.emplace(std::move(owner.value()));
    owned.owner->drain_output(owned.output.sink());
    if (!eventually([&] { return owned.output.contains("\n"); })) {
        ADD_FAILURE() << "the owner said nothing: " << owned.output.text();
        return false;
    }
    std::istringstream words(owned.output.text());
    std::string ready;
    int by_kernel = 0;
    words >> ready >> owned.program >> by_kernel;
    std::getline(words >> std::ws, owned.enforcement);
    owned.by_kernel = by_kernel == 1;
    if (ready != "ready") {
        ADD_FAILURE() << owned.output.text();
        return false;
    }
    owned.tree = await_tree(temp / "pids");
    owned.guard = parent_of(owned.program);
    for (const pid_t alive : owned.members()) {
        if (alive <= 0 || process_gone(alive)) {
            ADD_FAILURE() << "not running: " << alive;
            return false;
        }
    }
    return true;
}

void kill_owner(OwnedTree& owned) {
    // No destructor, no handler: only the kernel closing the dead owner's descriptors.
    ASSERT_EQ(::kill(owned.owner_pid(), SIGKILL), 0);
    ASSERT_EQ(::waitpid(owned.owner_pid(), nullptr, 0), owned.owner_pid());
}

// Whatever a failed case left running goes, so that it cannot spoil the next one.
void clean_up(OwnedTree& owned) {
    for (const pid_t pid : owned.members()) kill_leftover(pid);
    if (owned.owner && !process_gone(owned.owner_pid())) {
        ::kill(owned.owner_pid(), SIGKILL);
        ::waitpid(owned.owner_pid(), nullptr, 0);
    }
}

[[nodiscard]] std::vector<pid_t> left_after(const OwnedTree& owned, milliseconds limit) {
    std::vector<pid_t> left;
    eventually(
        [&] {
            left.clear();
            for (const pid_t pid : owned.members()) {
                if (!process_gone(pid)) left.push_back(pid);
            }
            return left.empty();
        },
        limit);
    return left;
}

std::string describe(const std::vector<pid_t>& pids) {
    std::string text;
    for (const pid_t pid : pids) text += std::to_string(pid) + " ";
    return text;
}

// Each way the owner or the guard is lost, and whether only a kernel-enforced job survives it.
enum class Loss { owner_killed, owner_and_guard_killed, guard_killed, guard_stopped_then_owner_killed,
                  program_kills_guard_then_owner_killed };

struct LossCase {
    const char* name;
    Loss loss;
    bool fallback;
};

[[maybe_unused]] void PrintTo(const LossCase& c, std::ostream* out) { *out << c.name; }

class JobOwnerLoss : public ::testing::TestWithParam<LossCase> {};

INSTANTIATE_TEST_SUITE_P(
    Platform, JobOwnerLoss,
    ::testing::Values(LossCase{"OwnerKilled", Loss::owner_killed, false},
                      LossCase{"OwnerKilledFallback", Loss::owner_killed, true},
                      LossCase{"OwnerAndGuardKilledTogether", Loss::owner_and_guard_killed, false},
                      LossCase{"GuardKilledAlone", Loss::guard_killed, false},
                      LossCase{"GuardStoppedThenOwnerKilled", Loss::guard_stopped_then_owner_killed, false},
                      LossCase{"ProgramKillsItsGuardThenOwnerKilled",
                               Loss::program_kills_guard_then_owner_killed, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_P(JobOwnerLoss, LeavesNothingOfTheTree) {
    const LossCase& loss = GetParam();
    TempDir temp;
    OwnedTree owned;
    OwnerOptions how;
    how.fallback = loss.fallback;
    if (loss.loss == Loss::program_kills_guard_then_owner_killed) how.first_words = {"kill-parent"};
    ASSERT_TRUE(start_owned_tree(owned, temp, how));
    EXPECT_EQ(owned.by_kernel, !loss.fallback) << owned.enforcement;
    if (!loss.fallback && !owned.by_kernel) {
        clean_up(owned);
        GTEST_SKIP() << "this system allows no namespace: " << owned.enforcement;
    }

    switch (loss.loss) {
        case Loss::owner_killed: kill_owner(owned); break;
        case Loss::owner_and_guard_killed:
            ASSERT_EQ(::kill(owned.owner_pid(), SIGKILL), 0);
            ASSERT_EQ(::kill(owned.guard, SIGKILL), 0);
            ASSERT_EQ(::waitpid(owned.owner_pid(), nullptr, 0), owned.owner_pid());
            break;
        case Loss::guard_killed: ASSERT_EQ(::kill(owned.guard, SIGKILL), 0); break;
        case Loss::guard_stopped_then_owner_killed:
            ASSERT_EQ(::kill(owned.guard, SIGSTOP), 0);
            ASSERT_TRUE(eventually([&] {
                const auto stat = read_file("/proc/" + std::to_string(owned.guard) + "/stat");
                return stat && stat->find(") T ") != std::string::npos;
            }));
            kill_owner(owned);
            break;
        case Loss::program_kills_guard_then_owner_killed:
            // The program's SIGKILL went to its guard before it built its tree: the guard is
            // still there, being the init of the program's namespace.
            EXPECT_FALSE(process_gone(owned.guard));
            kill_owner(owned);
            break;
    }

    const std::vector<pid_t> left = left_after(owned, kTreeGoneWithin);
    EXPECT_TRUE(left.empty()) << "still running: " << describe(left) << "(" << owned.enforcement << ")";
    clean_up(owned);
}

// The soak: as `killall -9` of the program would, the owner and its guard SIGKILLed
// together, a hundred times; the tree gone within a second every time.
TEST(JobOwnerSoak, OwnerAndGuardKilledTogetherAHundredTimes) {
    constexpr int kRounds = 100;
    const auto started = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round) {
        TempDir temp;
        OwnedTree owned;
        ASSERT_TRUE(start_owned_tree(owned, temp, {})) << "round " << round;
        if (!owned.by_kernel) {
            clean_up(owned);
            GTEST_SKIP() << "this system allows no namespace: " << owned.enforcement;
        }
        ASSERT_EQ(::kill(owned.owner_pid(), SIGKILL), 0);
        ASSERT_EQ(::kill(owned.guard, SIGKILL), 0);
        ASSERT_EQ(::waitpid(owned.owner_pid(), nullptr, 0), owned.owner_pid());
        const std::vector<pid_t> left = left_after(owned, kTreeGoneWithin);
        clean_up(owned);
        ASSERT_TRUE(left.empty()) << "round " << round << ": still running " << describe(left);
    }
    std::printf("  %d rounds in %lld ms\n", kRounds,
                static_cast<long long>(std::chrono::duration_cast<milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count()));
}

TEST(JobEnforcement, TellsWhetherTheGuardHasANamespaceOfItsOwn) {
    for (const bool fallback : {false, true}) {
        SCOPED_TRACE(fallback ? "fallback" : "as the system allows");
        TempDir temp;
        OwnedTree owned;
        OwnerOptions how;
        how.fallback = fallback;
        ASSERT_TRUE(start_owned_tree(owned, temp, how));
        const auto namespace_of = [](const std::string& pid) {
            std::error_code failure;
            return std::filesystem::read_symlink("/proc/" + pid + "/ns/pid", failure).string();
        };
        const std::string ours = namespace_of("self");
        const std::string guards = namespace_of(std::to_string(owned.guard));
        EXPECT_FALSE(owned.enforcement.empty());
        EXPECT_EQ(owned.by_kernel, guards != ours) << owned.enforcement;
        if (fallback) {
            EXPECT_NE(owned.enforcement.find("守护进程"), std::string::npos) << owned.enforcement;
        }
        kill_owner(owned);
        EXPECT_TRUE(left_after(owned, kPatience).empty());
        clean_up(owned);
    }
}

// Without root, a user namespace that maps the user to itself makes the PID namespace possible.
TEST(JobEnforcement, UnprivilegedUserGetsAKernelEnforcedJob) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    constexpr uid_t kNobody = 65534;
    // The owner's and helper's folders must be open to that user.
    for (auto folder = kJobOwnerExe.parent_path(); folder != folder.root_path(); folder = folder.parent_path()) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
            GTEST_SKIP() << folder << " is closed to other users";
        }
    }
    TempDir temp;
    std::filesystem::permissions(temp.path(), std::filesystem::perms::all);
    OwnedTree owned;
    OwnerOptions how;
    how.owner_flags = {"--as-user", std::to_string(kNobody)};
    ASSERT_TRUE(start_owned_tree(owned, temp, how));
    if (!owned.by_kernel) {
        clean_up(owned);
        GTEST_SKIP() << "this system allows no user namespace: " << owned.enforcement;
    }
    EXPECT_NE(owned.enforcement.find("用户"), std::string::npos) << owned.enforcement;
    // Mapped to itself: inside, the program is that user, not the overflow user of an unmapped
    // namespace.
    const auto map = read_file("/proc/" + std::to_string(owned.program) + "/uid_map");
    ASSERT_TRUE(map.has_value());
    std::istringstream line(*map);
    long inside = -1, outside = -1, count = -1;
    line >> inside >> outside >> count;
    EXPECT_EQ(inside, kNobody);
    EXPECT_EQ(outside, kNobody);
    EXPECT_EQ(count, 1);

    ASSERT_EQ(::kill(owned.owner_pid(), SIGKILL), 0);
    ASSERT_EQ(::kill(owned.guard, SIGKILL), 0);
    ASSERT_EQ(::waitpid(owned.owner_pid(), nullptr, 0), owned.owner_pid());
    const std::vector<pid_t> left = left_after(owned, kTreeGoneWithin);
    EXPECT_TRUE(left.empty()) << "still running: " << describe(left);
    clean_up(owned);
}

TEST(JobGuardProgram, MissingBesideTheExecutableMeansNoJobWithAClearError) {
    TempDir temp;
    const std::filesystem::path owner = temp / "platform_job_owner";
    std::filesystem::copy_file(kJobOwnerExe, owner);
    platform::LaunchOptions options;
    options.program = owner;
    options.args = {"own", kChildExe.string(), "sleep"};
    const Finished finished = run_to_end(options);
    ASSERT_TRUE(WIFEXITED(finished.status));
    EXPECT_EQ(WEXITSTATUS(finished.status), 2) << finished.output;
    EXPECT_NE(finished.output.find("找不到作业守护程序 " + (temp / "job-guard").string()), std::string::npos)
        << finished.output;
    EXPECT_NE(finished.output.find("No such file or directory"), std::string::npos) << finished.output;
}

}  // namespace
