// Private folders and files: what this program creates other local users cannot read.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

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

}  // namespace
