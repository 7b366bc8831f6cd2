// app_data_dir, app_log_dir, resource_dir: the XDG rules and their fall-backs.

#include "platform/paths.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>

namespace {

namespace fs = std::filesystem;

// The XdgCase table spells this identifier out inside its expected paths, so a change here must be
// made there too.
constexpr const char* kId = "com.marbeck.inventory";

// Sets environment variables for one test and puts the old values back afterwards.
class Environment : public ::testing::Test {
protected:
    // The environment belongs to the whole process, so a value left behind would leak into later
    // tests. gtest runs this even when an ASSERT has ended the test early.
    void TearDown() override {
        for (const auto& [name, value] : saved_) put(name, value);
    }
    // nullopt unsets the variable.
    void set(const std::string& name, const std::optional<std::string>& value) {
        // Only the first change of a name records the old value. Setting HOME twice in one test
        // would otherwise save the test's own first value and restore that.
        if (saved_.count(name) == 0) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        put(name, value);
    }

private:
    static void put(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

    // Maps each changed name to its value before the test; nullopt means it was unset, which is
    // kept apart from set but empty.
    std::map<std::string, std::optional<std::string>> saved_;
};

// One xdg value feeds both XDG_DATA_HOME and XDG_STATE_HOME. When it is used, the logs lie inside
// the data folder; in the fall-back cases the two part into .local/share and .local/state.
struct XdgCase {
    const char* name;
    std::optional<std::string> xdg;  // nullopt: unset
    const char* data;                // expected app_data_dir
    const char* logs;                // expected app_log_dir
};

// gtest finds this overload by argument-dependent lookup and shows the case name in failure
// messages in place of a dump of the struct.
[[maybe_unused]] void PrintTo(const XdgCase& c, std::ostream* out) { *out << c.name; }

// Environment already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class XdgFolders : public Environment, public ::testing::WithParamInterface<XdgCase> {};

// The last argument turns the name field into the test's suffix, so names must be unique and
// usable in a test name, as in Platform/XdgFolders.FollowTheBaseDirectoryRules/Relative.
INSTANTIATE_TEST_SUITE_P(
    Platform, XdgFolders,
    ::testing::Values(XdgCase{"Set", "/srv/xdg", "/srv/xdg/com.marbeck.inventory",
                              "/srv/xdg/com.marbeck.inventory/logs"},
                      XdgCase{"Unset", std::nullopt,
                              "/home/tester/.local/share/com.marbeck.inventory",
                              "/home/tester/.local/state/com.marbeck.inventory/logs"},
                      XdgCase{"Empty", "", "/home/tester/.local/share/com.marbeck.inventory",
                              "/home/tester/.local/state/com.marbeck.inventory/logs"},
                      // Relative values are invalid by the XDG rules and must be ignored.
                      XdgCase{"Relative", "relative/dir",
                              "/home/tester/.local/share/com.marbeck.inventory",
                              "/home/tester/.local/state/com.marbeck.inventory/logs"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_P(XdgFolders, FollowTheBaseDirectoryRules) {
    set("HOME", "/home/tester");
    set("XDG_DATA_HOME", GetParam().xdg);
    set("XDG_STATE_HOME", GetParam().xdg);
    const auto data = platform::app_data_dir(kId);
    const auto logs = platform::app_log_dir(kId);
    // ASSERT leaves the test here, so value() below is not reached on a failed result.
    ASSERT_TRUE(data.ok()) << data.error().message;
    ASSERT_TRUE(logs.ok()) << logs.error().message;
    EXPECT_EQ(data.value(), fs::path(GetParam().data));
    EXPECT_EQ(logs.value(), fs::path(GetParam().logs));
}

TEST_F(Environment, WithoutHomeThePasswordDatabaseIsAsked) {
    set("HOME", std::nullopt);
    set("XDG_DATA_HOME", std::nullopt);
    set("XDG_STATE_HOME", std::nullopt);
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // getpwuid returns static storage that a later lookup may overwrite, so the folder is copied
    // into a path before the platform calls.
    const fs::path home = entry->pw_dir;

    const auto data = platform::app_data_dir(kId);
    const auto logs = platform::app_log_dir(kId);
    ASSERT_TRUE(data.ok()) << data.error().message;
    ASSERT_TRUE(logs.ok()) << logs.error().message;
    EXPECT_EQ(data.value(), home / ".local/share" / kId);
    EXPECT_EQ(logs.value(), home / ".local/state" / kId / "logs");
}

// Joined unchecked to /srv/xdg, ".." would name /srv, and "/etc" would replace the base
// altogether, since an absolute right-hand path wins in fs::path. The base itself is valid, so
// EINVAL has to come from the identifier.
TEST_F(Environment, IdentifierMustNameOneFolder) {
    set("XDG_DATA_HOME", "/srv/xdg");
    for (const char* identifier : {"", ".", "..", "../escape", "a/b", "/etc"}) {
        const auto data = platform::app_data_dir(identifier);
        ASSERT_FALSE(data.ok()) << identifier << " gave " << data.value();
        EXPECT_EQ(data.error().code, EINVAL);
        EXPECT_FALSE(platform::app_log_dir(identifier).ok()) << identifier;
    }
}

TEST(ResourceDir, IsTheFolderOfTheRunningExecutable) {
    const auto dir = platform::resource_dir();
    ASSERT_TRUE(dir.ok()) << dir.error().message;
    // canonical resolves symbolic links and dot segments on both sides, so two spellings of one
    // folder compare equal. It throws if either path does not exist.
    EXPECT_EQ(fs::canonical(dir.value()), fs::canonical(PLATFORM_TESTS_DIR));
}

}  // namespace
