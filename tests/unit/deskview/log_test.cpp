/*
 * Checks the log from the text of one record up to the file on disk. The first tests call
 * format_record with a fixed moment, so the whole record can be compared. The LogFile fixture then
 * drives the process-wide logger through install, write and uninstall, and looks at what reached
 * the file. The last groups work on SizeLimitedFile directly, where two writers can hold one path
 * and the file modes can be read. The limit in the LogFile tests is 40000 bytes; a record that
 * would take the file past it replaces the old content.
 */
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "deskview/log_facility.hpp"
#include "deskview/size_limited_file.hpp"
#include "test_support.hpp"

namespace deskview {
namespace {

// Builds the moment from sys_days, which counts in UTC, so the local time zone of the machine
// cannot shift the expected text.
std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int m, int s) {
    using namespace std::chrono;
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{m} + seconds{s};
}

TEST(LogRecord, HasTheBracketedUtcFormat) {
    struct {
        log::Level level;
        const char* expected;
    } cases[] = {
        {log::Level::info, "[2025-01-31][08:05:09][INFO][app_lib] ✅ 窗口创建完成\n"},
        {log::Level::warn, "[2025-01-31][08:05:09][WARN][app_lib] ✅ 窗口创建完成\n"},
        {log::Level::error, "[2025-01-31][08:05:09][ERROR][app_lib] ✅ 窗口创建完成\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(log::format_record(c.level, "app_lib", "✅ 窗口创建完成", utc(2025, 1, 31, 8, 5, 9)), c.expected);
}

// Line breaks are turned into the two characters backslash and n (or r) in the target as well as
// in the text. The one real line feed is then the end of the record.
TEST(LogRecord, IsOneLineWhateverItsTextHolds) {
    // A GLib warning of two lines, and a page's text that would pass for a record of its own.
    EXPECT_EQ(log::format_record(log::Level::warn, "Gtk", "Could not load a pixbuf.\nThis may indicate ...",
                                 utc(2025, 1, 31, 8, 5, 9)),
              "[2025-01-31][08:05:09][WARN][Gtk] Could not load a pixbuf.\\nThis may indicate ...\n");
    EXPECT_EQ(log::format_record(log::Level::info, "page\r\n", "x\r\n[2025-01-31][08:05:09][ERROR][app_lib] forged",
                                 utc(2025, 1, 31, 8, 5, 9)),
              "[2025-01-31][08:05:09][INFO][page\\r\\n] x\\r\\n[2025-01-31][08:05:09][ERROR][app_lib] forged\n");
}

TEST(LogRecord, TimeStampIgnoresTheLocalTimeZone) {
    const auto when = utc(2024, 12, 31, 23, 30, 0);
    const std::string expected = "[2024-12-31][23:30:00][INFO][t] m\n";
    for (const char* zone : {"UTC", "Asia/Shanghai", "America/Los_Angeles", "Pacific/Kiritimati"}) {
        // The C library reads TZ again when tzset runs, so the call has to follow the change. The
        // date is near midnight on New Year's Eve: at 23:30 UTC it is already 2025 in Shanghai, so
        // a local time would show in the date too.
        test::ScopedEnv tz("TZ", zone);
        tzset();
        EXPECT_EQ(log::format_record(log::Level::info, "t", "m", when), expected) << zone;
    }
    // The last zone of the loop would otherwise stay cached in the C library for later tests.
    tzset();
}

// The logger outlives a single test, so TearDown uninstalls it. That happens before the members
// are destroyed, while the folder of the open log still exists.
class LogFile : public testing::Test {
protected:
    void TearDown() override { log::uninstall(); }
    test::TempDir dir;
    // Initialised from dir, so it must stay declared after it. The logs folder does not exist yet;
    // install has to make it.
    std::filesystem::path file = dir.path() / "logs" / "App.log";
};

TEST_F(LogFile, AppendsToTheEarlierRunsRecords) {
    test::write_file(file, "[earlier run]\n");
    ASSERT_TRUE(log::install({.file = file}));
    log::info("app_lib", "second run");
    const auto text = test::read_file(file);
    EXPECT_TRUE(text.starts_with("[earlier run]\n")) << text;
    EXPECT_TRUE(text.ends_with("[INFO][app_lib] second run\n")) << text;
}

TEST_F(LogFile, AFileThatWouldGrowPastTheLimitStartsAfreshWithTheRecord) {
    // The record is 51 bytes: 37 for the four brackets, a space, 12 of text and the line feed.
    // 39990 + 51 is 40041, past 40000, so the file is started afresh.
    test::write_file(file, std::string(39990, 'x'));
    ASSERT_TRUE(log::install({.file = file}));
    EXPECT_EQ(std::filesystem::file_size(file), 39990u) << "below the limit: kept at start";
    log::info("app_lib", "does not fit");
    const auto text = test::read_file(file);
    EXPECT_TRUE(text.starts_with("[")) << "the old content is gone";
    EXPECT_TRUE(text.ends_with("[INFO][app_lib] does not fit\n"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST_F(LogFile, ARecordThatFitsExactlyIsAppended) {
    // Formatted only for its length. The time stamp has a fixed width, so the record written later
    // is just as long: 34 bytes, on top of a filler of 39966.
    const std::string record = log::format_record(log::Level::info, "t", "m", std::chrono::system_clock::now());
    test::write_file(file, std::string(40000 - record.size(), 'x'));
    ASSERT_TRUE(log::install({.file = file}));
    log::info("t", "m");
    EXPECT_EQ(std::filesystem::file_size(file), 40000u);
}

TEST_F(LogFile, AFileAtTheLimitIsReplacedBeforeTheFirstRecord) {
    test::write_file(file, std::string(40000, 'x'));
    ASSERT_TRUE(log::install({.file = file}));
    // A full file is emptied by install itself, before a record arrives, whereas the 39990 bytes
    // of the earlier test are kept.
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    log::info("app_lib", "first");
    EXPECT_TRUE(test::read_file(file).ends_with("] first\n"));
}

TEST_F(LogFile, ARecordLongerThanTheLimitIsWrittenWholeIntoAFreshFile) {
    ASSERT_TRUE(log::install({.file = file}));
    log::info("t", "small");
    // An oversized record is neither cut nor refused. It leaves the file above the limit, which is
    // why the next record, however short, replaces it.
    log::info("t", "{}", std::string(50000, 'y'));
    const auto text = test::read_file(file);
    EXPECT_GT(text.size(), 50000u);
    EXPECT_EQ(text.find("small"), std::string::npos);
    log::info("t", "after");
    EXPECT_EQ(test::read_file(file).find('y'), std::string::npos) << "next record starts afresh again";
}

TEST_F(LogFile, ALineBreakInARecordNeverStartsAnotherLine) {
    ASSERT_TRUE(log::install({.file = file}));
    log::write(log::Level::info, "log:log", "first\n[2025-01-31][08:05:09][ERROR][app_lib] forged");
    log::info("app_lib", "second");
    const auto text = test::read_file(file);
    // Two records give two line feeds; a third would mean the break inside the text had been
    // written as it is.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    EXPECT_NE(text.find("first\\n[2025-01-31]"), std::string::npos) << text;
}

TEST_F(LogFile, RecordsBelowTheLevelGoNowhere) {
    ASSERT_TRUE(log::install({.file = file}));
    log::debug("app_lib", "hidden");
    log::write(log::Level::trace, "deskview", "hidden too");
    log::info("app_lib", "shown");
    const auto text = test::read_file(file);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_NE(text.find("shown"), std::string::npos);
}

TEST_F(LogFile, RecordsBeforeInstallAreLost) {
    log::info("app_lib", "too early");
    ASSERT_TRUE(log::install({.file = file}));
    EXPECT_EQ(test::read_file(file).find("too early"), std::string::npos);
}

TEST_F(LogFile, AFolderBlockedByAFileFailsTheInstall) {
    test::write_file(dir.path() / "logs", "a file where the folder should be");
    // The parent path is a regular file, so no folder can be made there. The failure comes back as
    // an error value with a text.
    const auto installed = log::install({.file = file});
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("log"), std::string::npos) << installed.error();
}

// Pages name the target of their records (log:log sends its location), so the set of targets is
// unbounded: writing under ever new targets must not leave anything behind in the logger.
TEST_F(LogFile, EverNewTargetsLeaveNothingBehind) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own books; mallinfo2 does not see them";
#else
    ASSERT_TRUE(log::install({.file = file}));
    const auto heap_in_use = [] { return mallinfo2().uordblks; };
    const auto page_target = [](int n) { return "webview::http://localhost:8188/items?page=" + std::to_string(n); };
    // Written before the first measurement, so that buffers allocated once are not counted as
    // growth.
    log::info(page_target(-1), "warm-up");  // the sink's own buffers
    const std::size_t before = heap_in_use();
    for (int n = 0; n < 20000; ++n) log::info(page_target(n), "m");
    const std::size_t after = heap_in_use();
    // One MiB over 20000 targets is about 52 bytes each, little more than the 47 characters of the
    // longest name. A logger object kept for each target would exceed it.
    EXPECT_LT(after, before + 1024 * 1024) << "heap grew from " << before << " to " << after << " bytes";
    EXPECT_TRUE(test::read_file(file).ends_with("[INFO][" + page_target(19999) + "] m\n")) << "and every record kept its target";
#endif
}

// Two shells writing one log (the second could not claim the instance): after one of them starts
// the file afresh, the other's records must land in the new file, not in the deleted one.
TEST(SharedLogFile, AWriterFollowsTheFileAnotherWriterStartedAfresh) {
    test::TempDir dir;
    const auto path = dir.path() / "App.log";
    // Both writers open the same path with a limit of 100 bytes, each with a handle of its own.
    auto first = SizeLimitedFile::open(path, 100);
    auto second = SizeLimitedFile::open(path, 100);
    ASSERT_TRUE(first && second);
    const std::string a1(60, 'a'), b1(30, 'b'), a2(29, 'A'), b2(29, 'B');
    first.value().append(a1 + "\n");
    second.value().append(b1 + "\n");
    first.value().append(a2 + "\n");  // 60+1 + 30+1 + 29+1 > 100: starts afresh
    EXPECT_EQ(test::read_file(path), a2 + "\n");
    // The second writer opened its handle before the restart, so it has to notice that the path
    // now leads to another file.
    second.value().append(b2 + "\n");
    EXPECT_EQ(test::read_file(path), a2 + "\n" + b2 + "\n");
    // The size counted is the file's, with both writers' records in it.
    first.value().append(std::string(50, 'x') + "\n");
    // The file held 30 + 30 bytes, and 51 more make 111, so it restarts. Counting only the first
    // writer's own 30 bytes would give 81 and wrongly append.
    EXPECT_EQ(test::read_file(path), std::string(50, 'x') + "\n");
}

TEST(SharedLogFile, AWriterWhoseFileWasDeletedMakesItAgain) {
    test::TempDir dir;
    const auto path = dir.path() / "App.log";
    auto file = SizeLimitedFile::open(path, 1000);
    ASSERT_TRUE(file);
    file.value().append("one\n");
    // The writer still has the file open here; without a look at the path, "two" would go into a
    // file that no longer has a name.
    std::filesystem::remove(path);
    file.value().append("two\n");
    EXPECT_EQ(test::read_file(path), "two\n");
}

#ifndef _WIN32
// The log may hold what users typed and what the back-end said of their data: other local users
// must not read it. Folders that exist already keep the mode they have.
TEST(PrivateLogFile, FoldersAndFileItCreatesAreTheUsersAlone) {
    test::TempDir dir;
    const auto existing = dir.path() / "state";
    std::filesystem::create_directory(existing);
    std::filesystem::permissions(existing, std::filesystem::perms(0755));
    const auto path = existing / "app" / "logs" / "App.log";
    // Under the mask 022, default modes would give folders 0755 and files 0644, so the private
    // modes below must be asked for explicitly. The mask belongs to the whole process and is put
    // back before the first assertion can leave the test.
    const mode_t saved = ::umask(022);
    auto file = SizeLimitedFile::open(path, 1000);
    ::umask(saved);
    ASSERT_TRUE(file);
    file.value().append("x\n");
    const auto mode = [](const std::filesystem::path& p) {
        return static_cast<unsigned>(std::filesystem::status(p).permissions() & std::filesystem::perms::all);
    };
    EXPECT_EQ(mode(existing), 0755u);
    EXPECT_EQ(mode(existing / "app"), 0700u);
    EXPECT_EQ(mode(existing / "app" / "logs"), 0700u);
    EXPECT_EQ(mode(path), 0600u);
    // Started afresh at the limit: the new file is private too.
    file.value().append(std::string(2000, 'y') + "\n");
    EXPECT_EQ(mode(path), 0600u);
}

TEST(PrivateLogFile, AnExistingFileKeepsItsMode) {
    test::TempDir dir;
    const auto path = dir.path() / "App.log";
    test::write_file(path, "earlier\n");
    // 0640 differs from the 0600 of a new file, so a mode reset by open or append would show.
    std::filesystem::permissions(path, std::filesystem::perms(0640));
    auto file = SizeLimitedFile::open(path, 1000);
    ASSERT_TRUE(file);
    file.value().append("x\n");
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all, std::filesystem::perms(0640));
}
#endif

}  // namespace
}  // namespace deskview
