// Private folders and files: what this program creates other local users cannot read.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace platform_test;

unsigned mode_of(const fs::path& path) {
    struct stat seen {};
    return ::stat(path.c_str(), &seen) == 0 ? seen.st_mode & 07777 : 0;
}

// A umask that would let others read what is made, as many desktops have.
class OpenUmask : public ::testing::Test {
protected:
    void SetUp() override { saved_ = ::umask(022); }
    void TearDown() override { ::umask(saved_); }
    mode_t saved_ = 0;
};

TEST_F(OpenUmask, MissingFoldersAreMadePrivateAndExistingOnesKeepTheirMode) {
    TempDir temp;
    const fs::path existing = temp / "share";
    fs::create_directory(existing);
    ::chmod(existing.c_str(), 0755);
    const fs::path data = existing / "com.example.app" / "data";
    ASSERT_TRUE(platform::create_private_directories(data));
    EXPECT_EQ(mode_of(existing), 0755u);
    EXPECT_EQ(mode_of(existing / "com.example.app"), 0700u);
    EXPECT_EQ(mode_of(data), 0700u);
    // Once more: nothing to do, and a folder loosened by its owner stays so.
    ::chmod(data.c_str(), 0750);
    EXPECT_TRUE(platform::create_private_directories(data));
    EXPECT_EQ(mode_of(data), 0750u);
}

TEST_F(OpenUmask, AFileInTheWayIsAnError) {
    TempDir temp;
    std::fclose(std::fopen((temp / "blocked").c_str(), "w"));
    EXPECT_FALSE(platform::create_private_directories(temp / "blocked"));
    EXPECT_FALSE(platform::create_private_directories(temp / "blocked" / "below"));
}

TEST_F(OpenUmask, AppendCreatesAPrivateFileAndLeavesAnExistingOnesMode) {
    TempDir temp;
    std::FILE* created = platform::open_for_append(temp / "new.log");
    ASSERT_NE(created, nullptr);
    std::fclose(created);
    EXPECT_EQ(mode_of(temp / "new.log"), 0600u);

    std::fclose(std::fopen((temp / "old.log").c_str(), "w"));
    ::chmod((temp / "old.log").c_str(), 0644);
    std::FILE* existing = platform::open_for_append(temp / "old.log");
    ASSERT_NE(existing, nullptr);
    std::fputs("more\n", existing);
    std::fclose(existing);
    EXPECT_EQ(mode_of(temp / "old.log"), 0644u);
}

std::string contents_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(OpenUmask, ReplaceFileWritesAPrivateFileInPlaceOfTheOldOneAndLeavesNothingElse) {
    TempDir temp;
    const fs::path file = temp / "state.json";
    ASSERT_TRUE(platform::replace_file(file, "first"));
    EXPECT_EQ(contents_of(file), "first");
    EXPECT_EQ(mode_of(file), 0600u);
    // An old file, even one its owner opened up, is replaced by a new private one.
    ::chmod(file.c_str(), 0644);
    const std::string bigger(100000, 'x');
    ASSERT_TRUE(platform::replace_file(file, bigger));
    EXPECT_EQ(contents_of(file), bigger);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"state.json"}) << "a temporary file was left";
}

TEST_F(OpenUmask, AReplaceThatFailsLeavesTheOldFileAndNoTemporaryOne) {
    TempDir temp;
    const fs::path file = temp / "state.json";
    ASSERT_TRUE(platform::replace_file(file, "kept"));
    // A folder in the way of the rename: the new contents are written, the rename fails.
    fs::remove(file);
    fs::create_directory(file);
    std::ofstream(file / "inside") << "x";
    EXPECT_FALSE(platform::replace_file(file, "new"));
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"state.json"});
    EXPECT_TRUE(fs::is_directory(file));
    // A folder that does not exist: nothing to create the temporary file in.
    EXPECT_FALSE(platform::replace_file(temp / "missing" / "state.json", "new"));
}

TEST(ReadSmallFile, ReadsUpToTheLimitAndRefusesMoreMissingAndWhatIsNoFile) {
    TempDir temp;
    const fs::path file = temp / "small";
    std::ofstream(file, std::ios::binary) << std::string(10, 'a');

    auto exact = platform::read_small_file(file, 10);
    ASSERT_TRUE(exact) << exact.error().message;
    ASSERT_TRUE(exact.value());
    EXPECT_EQ(*exact.value(), std::string(10, 'a'));

    auto over = platform::read_small_file(file, 9);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().code, EFBIG);

    auto missing = platform::read_small_file(temp / "none", 10);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing.value());

    EXPECT_FALSE(platform::read_small_file(temp.path(), 10)) << "a folder";
    // A FIFO with no writer would block a plain open for ever.
    ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(platform::read_small_file(temp / "fifo", 10));
}

}  // namespace
