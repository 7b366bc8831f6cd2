#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "deskview/download_file.hpp"
#include "deskview/download_log.hpp"
#include "test_support.hpp"

namespace deskview {
namespace {

TEST(DownloadFileName, KeepsThePlainNameAndNothingThatLeadsOutOfTheFolder) {
    const struct {
        const char* suggested;
        const char* expected;
    } cases[] = {
        {"销售报表 2026-12.xlsx", "销售报表 2026-12.xlsx"},
        {"../../.bashrc", ".bashrc"},
        {"/etc/passwd", "passwd"},
        {"..\\..\\出库单.pdf", "出库单.pdf"},
        {"a\nb\tc\x7f.csv", "abc.csv"},
        {"  发票.pdf  ", "发票.pdf"},
        {"", "下载"},
        {"..", "下载"},
        {"reports/", "下载"},
        {" . ", "下载"},
    };
    for (const auto& c : cases) EXPECT_EQ(download_file_name(c.suggested), c.expected) << c.suggested;
}

void touch(const std::filesystem::path& path) { std::ofstream(path) << "first copy"; }

TEST(FreeFileName, NeverProposesANameThatIsTaken) {
    test::TempDir folder;
    EXPECT_EQ(free_file_name(folder.path(), "报表.xlsx"), "报表.xlsx");

    touch(folder / "报表.xlsx");
    EXPECT_EQ(free_file_name(folder.path(), "报表.xlsx"), "报表 (2).xlsx");
    touch(folder / "报表 (2).xlsx");
    std::filesystem::create_directory(folder / "报表 (3).xlsx");
    // A link counts as taken even when what it names is gone.
    ASSERT_EQ(::symlink("/nonexistent/target", (folder / "报表 (4).xlsx").c_str()), 0);
    EXPECT_EQ(free_file_name(folder.path(), "报表.xlsx"), "报表 (5).xlsx");

    // No extension, and a name whose only dot begins it.
    touch(folder / "README");
    EXPECT_EQ(free_file_name(folder.path(), "README"), "README (2)");
    touch(folder / ".env");
    EXPECT_EQ(free_file_name(folder.path(), ".env"), ".env (2)");
    // Only the last extension moves.
    touch(folder / "backup.tar.gz");
    EXPECT_EQ(free_file_name(folder.path(), "backup.tar.gz"), "backup.tar (2).gz");

    // The first copy is still what it was: proposing a name touches nothing.
    std::ifstream first(folder / "报表.xlsx");
    std::string content((std::istreambuf_iterator<char>(first)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "first copy");
}

TEST(DownloadLogLine, SaysTheNameSizeAndHowItEnded) {
    const struct {
        std::optional<std::uint64_t> bytes;
        DownloadOutcome outcome;
        const char* expected;
    } cases[] = {
        {12345, {DownloadOutcome::Kind::saved, "/home/u/下载/报表.xlsx"},
         "下载 报表.xlsx (12345 字节): 已保存到 /home/u/下载/报表.xlsx"},
        {std::nullopt, {DownloadOutcome::Kind::cancelled, {}}, "下载 报表.xlsx (大小未知): 已取消"},
        {0, {DownloadOutcome::Kind::failed, "Permission denied"}, "下载 报表.xlsx (0 字节): 失败，原因: Permission denied"},
    };
    for (const auto& c : cases) EXPECT_EQ(download_log_line("报表.xlsx", c.bytes, c.outcome), c.expected);
}

}  // namespace
}  // namespace deskview
