// Window placement: fitting a saved placement onto today's monitors, the file that keeps it, and
// the store that reads and writes that file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_harness.hpp"
#include "deskview/log.hpp"
#include "deskview/log_facility.hpp"
#include "deskview/placement.hpp"
#include "deskview/placement_file.hpp"
#include "deskview/placement_store.hpp"
#include "test_support.hpp"

namespace deskview {

// GoogleTest finds these printers through the namespace of their argument, so they must stay in
// deskview itself and not move into the unnamed namespace below.
void PrintTo(const Rect& r, std::ostream* os) {
    *os << "{" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << "}";
}
// A missing minimum is left out of the text rather than printed as zero.
void PrintTo(const FirstPlacement& p, std::ostream* os) {
    PrintTo(p.normal, os);
    if (p.min_inner) *os << " at least " << p.min_inner->width << " x " << p.min_inner->height;
}
void PrintTo(const FittedPlacement& p, std::ostream* os) {
    PrintTo(p.normal, os);
    *os << (p.maximized ? " maximised" : "");
}

namespace {

// The full screen is 1080 high and the work area 1040. Placements are fitted to the work area,
// while the saved identity of a monitor is its name with its full bounds.
const Monitor kWide{{"DP-1", {0, 0, 1920, 1080}}, {0, 0, 1920, 1040}, true};  // a panel at the bottom
const Monitor kRight{{"HDMI-1", {1920, 0, 1280, 1024}}, {1920, 0, 1280, 1024}, false};
const Size kMinimum{1024, 700};

// One row of the fitting table. The frame is what the window's decoration adds to the inner size;
// an empty one means that the inner size alone counts.
struct FitCase {
    const char* name;
    WindowPlacement saved;
    std::vector<Monitor> monitors;
    Size frame;
    FittedPlacement expected;
};

// Saves the placement under the monitor's own identity, so that the monitor is recognised when it
// is in the list.
WindowPlacement on(const Monitor& monitor, Rect normal, bool maximized = false) {
    return {normal, maximized, monitor.id};
}

// A window on a known monitor stays put while enough of its title bar can be reached: at x 1600
// there are 320 pixels left on screen and it is kept, at x 1850 only 70 and it moves to 1920 -
// 1400 = 520. When its monitor is gone, it goes to the one it overlaps most, or to the primary if
// it overlaps none, and is moved fully onto it.
TEST(FitPlacement, KeepsWhatIsReachableAndMovesTheRestFullyOntoAMonitor) {
    // Has the name of kWide but other bounds. A name alone does not make it the same monitor, so
    // the window is placed fully on the smaller screen: the width shrinks to 1280 and y becomes
    // 1024 - 900 = 124.
    const MonitorId big_wide{"DP-1", {0, 0, 2560, 1440}};
    const FitCase cases[] = {
        {"on screen", on(kWide, {100, 80, 1400, 900}), {kWide}, {}, {{100, 80, 1400, 900}, false}},
        {"partly off, title bar still reachable", on(kWide, {1600, 100, 1400, 900}), {kWide}, {},
         {{1600, 100, 1400, 900}, false}},
        {"title bar above the top edge", on(kWide, {100, -50, 1400, 900}), {kWide}, {}, {{100, 0, 1400, 900}, false}},
        {"title bar under the panel", on(kWide, {100, 1030, 1400, 900}), {kWide}, {}, {{100, 140, 1400, 900}, false}},
        {"less than a grip of the title bar on screen", on(kWide, {1850, 100, 1400, 900}), {kWide}, {},
         {{520, 100, 1400, 900}, false}},
        {"off every monitor", on(kWide, {-5000, -5000, 1400, 900}), {kWide}, {}, {{0, 0, 1400, 900}, false}},
        {"on a second monitor that is still there", on(kRight, {2000, 50, 1100, 900}), {kWide, kRight}, {},
         {{2000, 50, 1100, 900}, false}},
        {"second monitor unplugged: onto the primary", on(kRight, {2000, 50, 1100, 900}), {kWide}, {},
         {{820, 50, 1100, 900}, false}},
        {"monitor gone: onto the one it overlaps most, shrunk to fit", {{2500, 100, 1400, 900}, false, {"DP-9", {}}},
         {kWide, kRight}, {}, {{1920, 100, 1280, 900}, false}},
        {"same name, smaller screen: fully on it, shrunk", {{1500, 700, 1400, 900}, false, big_wide},
         {{{"DP-1", {0, 0, 1280, 1024}}, {0, 0, 1280, 1024}, true}}, {}, {{0, 124, 1280, 900}, false}},
        {"screen smaller than the minimum: the minimum, at the corner", on(kWide, {50, 50, 1400, 900}),
         {{{"DP-1", {0, 0, 800, 600}}, {0, 0, 800, 600}, true}}, {}, {{0, 0, 800, 600}, false}},
        {"work area lower than the minimum with the frame: the minimum shrinks too", {{0, 0, 1400, 900}, false, {"gone", {}}},
         {{{"DP-1", {0, 0, 1366, 768}}, {0, 0, 1366, 728}, true}}, {16, 39}, {{0, 0, 1350, 689}, false}},
        {"below the minimum", on(kWide, {100, 100, 500, 400}), {kWide}, {}, {{100, 100, 1024, 700}, false}},
        {"maximised stays maximised", on(kWide, {100, 80, 1400, 900}, true), {kWide}, {},
         {{100, 80, 1400, 900}, true}},
        {"maximised on a monitor that is gone: maximised on the primary", on(kRight, {2000, 50, 1100, 900}, true),
         {kWide}, {}, {{820, 50, 1100, 900}, true}},
        {"the frame counts when moving fully on", {{1000, 500, 1400, 900}, false, {"gone", {}}}, {kWide}, {16, 39},
         {{504, 101, 1400, 900}, false}},
        {"no monitors known: only the size is checked", on(kWide, {-5000, 7, 300, 900}), {}, {},
         {{-5000, 7, 1024, 900}, false}},
    };
    // The frame takes its share of the room. On a work area of 1920 x 1040 with a frame of 16 x
    // 39, the 1400 x 900 window ends at x 1920 - 16 - 1400 = 504 and y 1040 - 39 - 900 = 101. On
    // 1366 x 728 the inner size is cut to 1350 x 689, which is below the minimum height of 700:
    // the monitor wins over the minimum.
    for (const FitCase& c : cases) {
        EXPECT_EQ(fit_placement(c.saved, c.monitors, kMinimum, c.frame), c.expected) << c.name;
    }
}

TEST(FitPlacement, WithoutADeclaredMinimumAnEmptySizeStillGetsAPixel) {
    // The position is reachable and is kept; only the empty size is raised, to 1 x 1. A window of
    // no size could not be shown or grabbed.
    EXPECT_EQ(fit_placement(on(kWide, {10, 10, 0, 0}), {kWide}, std::nullopt).normal, (Rect{10, 10, 1, 1}));
}

// The window as declared (1400 x 900, at least 1024 x 700) on monitors of every size: as declared
// where that fits, else as large as the work area allows; centred on the work area either way.
TEST(FirstPlacement, TheDeclaredSizeAndMinimumFitTheWorkAreaAndTheWindowIsCentredOnIt) {
    // The room left over is halved and added to the corner of the work area, after the frame is
    // taken off. For 1920 x 1040 and no frame, x is (1920 - 1400) / 2 = 260 and y is (1040 - 900)
    // / 2 = 70. With a frame of 16 x 39, y is 101 / 2, rounded down to 50.
    const Size declared{1400, 900};
    const struct {
        const char* name;
        std::optional<Size> min_inner;
        Rect work;
        Size frame;
        FirstPlacement expected;
    } cases[] = {
        {"fits", kMinimum, {0, 0, 1920, 1040}, {}, {{260, 70, 1400, 900}, kMinimum}},
        {"fits with its frame", kMinimum, {0, 0, 1920, 1040}, {16, 39}, {{252, 50, 1400, 900}, kMinimum}},
        {"too wide", kMinimum, {0, 0, 1366, 1000}, {}, {{0, 50, 1366, 900}, kMinimum}},
        {"too tall, frame counted", kMinimum, {0, 0, 1600, 860}, {16, 39}, {{92, 0, 1400, 821}, kMinimum}},
        // Scale 2 on 1920 x 1080 with a 40-pixel panel, in logical pixels.
        {"minimum larger than the work area", kMinimum, {0, 0, 960, 520}, {}, {{0, 0, 960, 520}, Size{960, 520}}},
        {"minimum wider only", kMinimum, {0, 0, 1000, 1000}, {}, {{0, 50, 1000, 900}, Size{1000, 700}}},
        {"a panel on the left and one at the top", kMinimum, {64, 27, 1856, 1053}, {},
         {{292, 103, 1400, 900}, kMinimum}},
        {"offset and too small", kMinimum, {1920, 32, 1280, 768}, {16, 39}, {{1920, 32, 1264, 729}, Size{1024, 700}}},
        {"odd sizes round towards the top-left", kMinimum, {0, 0, 1401, 903}, {}, {{0, 1, 1400, 900}, kMinimum}},
        {"odd room left", kMinimum, {5, 7, 1403, 905}, {1, 2}, {{6, 8, 1400, 900}, kMinimum}},
        {"no minimum declared", std::nullopt, {0, 0, 800, 600}, {}, {{0, 0, 800, 600}, std::nullopt}},
        {"a frame larger than the work area: a pixel, at its corner", kMinimum, {10, 20, 30, 30}, {40, 40},
         {{10, 20, 1, 1}, Size{1, 1}}},
    };
    // The minimum is fitted too, and each axis by itself: a work area of 1000 x 1000 lowers 1024
    // to 1000 but leaves 700 alone. Where the frame is larger than the work area the difference is
    // negative, and size and minimum both stop at one pixel.
    for (const auto& c : cases) {
        EXPECT_EQ(first_placement(declared, c.min_inner, c.work, c.frame), c.expected) << c.name;
    }
}

// A declared size below the minimum is raised to it, before or after fitting.
TEST(FirstPlacement, TheSizeIsNeverBelowTheFittedMinimum) {
    // The declared 600 x 400 is first raised to 1024 x 700 and then centred: (1920 - 1024) / 2 =
    // 448 and (1080 - 700) / 2 = 190. In the second call the minimum itself is cut to 900 x 600,
    // and the size follows it.
    EXPECT_EQ(first_placement({600, 400}, kMinimum, {0, 0, 1920, 1080}), (FirstPlacement{{448, 190, 1024, 700}, kMinimum}));
    EXPECT_EQ(first_placement({600, 400}, kMinimum, {0, 0, 900, 600}),
              (FirstPlacement{{0, 0, 900, 600}, Size{900, 600}}));
}

// The sample has negative coordinates, a maximised window and quotes in a monitor name, so that a
// round trip through the file also exercises signs, flags and escaping.
Placements two_windows() {
    return {{"main", {{-1280, 40, 1400, 900}, true, {"HDMI-1 \"left\"", {-1280, 0, 1280, 1024}}}},
            {"tools", {{10, 20, 640, 480}, false, {"DP-1", {0, 0, 1920, 1080}}}}};
}

// A window at (200, 120), 1100 x 750, maximised; the bounds it reported while normal came at the
// times given, in milliseconds, and the state that explains them at 5000.
TEST(BoundsBeforeFilling, WhatTheWindowReportedJustBeforeItFilledItsMonitorIsNoNormalBounds) {
    // The bounds differ in just what the cases need: corner has the normal size at the origin,
    // filled covers the monitor, and half_way is one pixel off normal, as if read in the middle of
    // the move.
    const Rect normal{200, 120, 1100, 750}, earlier{300, 200, 800, 600};
    const Rect corner{0, 0, 1100, 750}, filled{0, 0, 1920, 1031}, half_way{199, 119, 1100, 750};
    // Reports from the last quarter of a second before the state are taken as part of the change,
    // and the newest one older than that is the answer. A report at 4749 is 251 ms old and counts
    // as the user's; those at 4980 or later do not. If all are recent, the oldest is used, as with
    // 4800 and 4990. With no report there is no answer.
    const struct {
        const char* what;
        std::vector<std::pair<Rect, std::int64_t>> seen;
        std::optional<Rect> expected;
    } cases[] = {
        {"the state first", {{normal, 1000}}, normal},
        {"moved into the corner first", {{normal, 1000}, {corner, 4990}}, normal},
        {"into the corner, then stretched", {{normal, 1000}, {corner, 4990}, {filled, 4995}}, normal},
        {"read half-way through", {{earlier, 1000}, {normal, 3000}, {half_way, 4980}, {filled, 4995}}, normal},
        {"moved by the user before", {{earlier, 1000}, {normal, 4700}, {corner, 4990}}, normal},
        {"left in the corner by the user", {{earlier, 1000}, {corner, 2000}, {filled, 4995}}, corner},
        {"at a quarter of a second, still the user's", {{earlier, 1000}, {normal, 4749}, {filled, 4995}}, normal},
        {"nothing seen before the change", {{normal, 4800}, {corner, 4990}}, normal},
        {"nothing seen", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<SeenBounds> seen;
        // The table is in milliseconds for reading, the function takes microseconds: 4990 becomes
        // 4990000, against a state at 5000000.
        for (const auto& [bounds, at_ms] : c.seen) seen.push_back({bounds, at_ms * 1000});
        const auto got = bounds_before_filling(seen, 5'000'000);
        EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        // Presence was compared above without ending the test, so both values are checked again
        // before they are read.
        if (got && c.expected) {
            EXPECT_EQ(*got, *c.expected) << c.what << ": " << got->x << ", " << got->y << ", " << got->width << " x "
                                         << got->height;
        }
    }
}

TEST(PlacementFile, WhatIsWrittenReadsBackTheSame) {
    // The windows are compared as values after parsing, not as text, so the layout of the file may
    // change without breaking this test.
    const auto text = placement_file_text(two_windows());
    auto read = parse_placement_file(text);
    ASSERT_TRUE(read) << read.error() << "\n" << text;
    EXPECT_EQ(read.value(), two_windows());
    // Empty is a valid file too.
    auto empty = parse_placement_file(placement_file_text({}));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty.value().empty());
}

TEST(PlacementFile, AnyFileThatIsNotExactlyOursIsRefusedWhole) {
    using nlohmann::json;
    // The damaged windows below are made from a valid file with one change each, so a refusal can
    // only be due to that change. This relies on the unchanged text being accepted, which the test
    // before shows.
    const json good = json::parse(placement_file_text(two_windows()));
    // Works on a copy, which keeps one case's damage out of the next.
    auto changed = [&](auto change) {
        json copy = good;
        change(copy);
        return copy.dump();
    };
    const std::string text = good.dump();
    // Several cases would slip through a plain conversion: the JSON library's get turns 10.5 into
    // the integer 10 without an error, and narrows 4000000000 to 32 bits silently. The parser must
    // therefore check type and range itself. Unknown keys are refused like missing ones.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"cut short", text.substr(0, text.size() / 2)},
        {"not JSON", "x=1\ny=2\n"},
        {"another program's JSON", R"({"windows":{"main":{"x":1}}})"},
        {"an array", "[1,2,3]"},
        {"another format name", changed([](json& j) { j["format"] = "something-else"; })},
        {"a later version", changed([](json& j) { j["version"] = 2; })},
        {"a version that is a text", changed([](json& j) { j["version"] = "1"; })},
        {"an unknown key at the top", changed([](json& j) { j["extra"] = true; })},
        {"an unknown key in a window", changed([](json& j) { j["windows"]["main"]["minimized"] = true; })},
        {"a missing key in a window", changed([](json& j) { j["windows"]["main"].erase("height"); })},
        {"a missing monitor name", changed([](json& j) { j["windows"]["main"]["monitor"].erase("name"); })},
        {"a fractional coordinate", changed([](json& j) { j["windows"]["main"]["x"] = 10.5; })},
        {"a coordinate as text", changed([](json& j) { j["windows"]["main"]["y"] = "40"; })},
        {"maximised as a number", changed([](json& j) { j["windows"]["main"]["maximized"] = 1; })},
        {"a zero width", changed([](json& j) { j["windows"]["main"]["width"] = 0; })},
        {"a negative height", changed([](json& j) { j["windows"]["main"]["height"] = -900; })},
        {"a width beyond any screen", changed([](json& j) { j["windows"]["main"]["width"] = 5000000; })},
        {"a coordinate beyond any desktop", changed([](json& j) { j["windows"]["tools"]["x"] = 4000000000u; })},
        {"a monitor name too long", changed([](json& j) { j["windows"]["main"]["monitor"]["name"] = std::string(300, 'n'); })},
        {"an empty label", changed([](json& j) { j["windows"][""] = j["windows"]["main"]; })},
        {"windows as a list", changed([](json& j) { j["windows"] = json::array(); })},
        {"too large", std::string(kPlacementFileLimit + 1, ' ')},
    };
    for (const auto& [name, bad] : cases) {
        auto read = parse_placement_file(bad);
        EXPECT_FALSE(read) << name;
        if (!read) {
            // The reason must not be empty, as the caller needs a text to report.
            EXPECT_FALSE(read.error().empty()) << name;
        }
    }
}

// The store, with the log going to a file of its own.
class PlacementStoreTest : public ::testing::Test {
protected:
    // The store reports trouble only through the log, so a real log file is needed to see it. A
    // failed assertion here keeps the test body from running.
    void SetUp() override {
        log::Sinks sinks;
        sinks.file = home.path() / "test.log";
        ASSERT_TRUE(log::install(sinks));
    }
    void TearDown() override { log::uninstall(); }

    std::string log_text() const { return test::read_file(home.path() / "test.log"); }
    // Counts the level tag anywhere in the log. Starting one character after the last hit moves
    // the search on, otherwise it would find the same tag for ever.
    std::size_t warnings() const {
        const std::string text = log_text();
        std::size_t count = 0;
        for (std::size_t at = text.find("[WARN]"); at != std::string::npos; at = text.find("[WARN]", at + 1)) ++count;
        return count;
    }

    test::TempDir home;
    // Lies in a folder that does not exist yet, apart from the log, so a test can block that
    // folder without harming the log.
    std::filesystem::path file = home.path() / "state" / std::string(kPlacementFileName);
};

TEST_F(PlacementStoreTest, NoFileIsAFirstStartWithoutAWord) {
    PlacementStore store(file);
    store.load();
    EXPECT_FALSE(store.find("main"));
    EXPECT_EQ(warnings(), 0u) << log_text();
}

TEST_F(PlacementStoreTest, ADamagedFileIsIgnoredWithOneWarningAndReplacedByTheNextSave) {
    // The text breaks off after a key, like a file whose writing was interrupted.
    test::write_file(file, "{\"format\":\"deskview-window-placement\",\"version\":1,\"windows\":{\"main\":{\"x\":");
    PlacementStore store(file);
    store.load();
    EXPECT_FALSE(store.find("main"));
    EXPECT_EQ(warnings(), 1u) << log_text();
    EXPECT_NE(log_text().find(file.string()), std::string::npos) << "the warning names the file";

    const WindowPlacement placement{{5, 6, 1100, 800}, false, {"DP-1", {0, 0, 1920, 1080}}};
    store.save("main", placement);
    // A second store has nothing in memory, so what it finds must have come from the disk. The
    // count of warnings staying at one shows that neither the save nor the second load complained.
    PlacementStore again(file);
    again.load();
    EXPECT_EQ(again.find("main"), placement);
    EXPECT_EQ(warnings(), 1u) << log_text();
}

TEST_F(PlacementStoreTest, ASaveKeepsTheOtherWindowsAndWritesAPrivateFileInAFolderItMakes) {
    const auto saved = two_windows();
    {
        PlacementStore store(file);
        // No load comes first: a save has to work on a store that never read a file, and the
        // second save must keep the window of the first.
        store.save("main", saved.at("main"));
        store.save("tools", saved.at("tools"));
    }
    struct stat seen {};
    ASSERT_EQ(::stat(file.c_str(), &seen), 0);
    // Only the permission bits are compared, as st_mode also holds the file type.
    EXPECT_EQ(seen.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &seen), 0);
    EXPECT_EQ(seen.st_mode & 0777, 0700u);

    PlacementStore store(file);
    // The load brings in both windows; the save then writes the whole set again, with "main"
    // replaced and "tools" as it was.
    store.load();
    const WindowPlacement moved{{0, 0, 1024, 700}, false, {"DP-1", {0, 0, 1920, 1080}}};
    store.save("main", moved);
    auto read = parse_placement_file(test::read_file(file));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value(), (Placements{{"main", moved}, {"tools", saved.at("tools")}}));
}

TEST_F(PlacementStoreTest, AFileThatCannotBeWrittenIsAWarningOnly) {
    // Where the folder should be, a file: neither the folder nor the placement file can be made.
    test::write_file(file.parent_path(), "in the way");
    PlacementStore store(file);
    // The save returns normally although nothing could be written: losing a placement must not
    // disturb the closing of a window.
    store.save("main", two_windows().at("main"));
    EXPECT_EQ(warnings(), 1u) << log_text();
}

// Runs an application whose window `remembers` its placement, on `monitors`; `during_run` sees its
// window when the set-up runs, after which the window is closed as its close button does.
void run_app(test_app::Harness& h, bool remembers, const std::vector<Monitor>& monitors,
             const std::function<void(HeadlessWindow&)>& during_run) {
    auto context = test_app::test_context();
    context.windows[0].min_inner_size = kMinimum;
    context.windows[0].remember_placement = remembers;
    auto app = h.builder()
                   .setup([&](App&) {
                       HeadlessWindow& window = *h.runtime->window("main");
                       during_run(window);
                       // Posted instead of called, so that the close is handled by the event loop
                       // once the set-up callback has returned.
                       h.runtime->post([&] { h.runtime->request_close(window); });
                   })
                   .build(context);
    // Must be in place before run, since the restored placement is fitted onto this list.
    h.runtime->set_monitors(monitors);
    ASSERT_TRUE(app) << app.error().message;
    ASSERT_TRUE(app.value()->run());
}

TEST(AppPlacement, AWindowComesBackWhereItClosedFittedOntoTodaysMonitors) {
    test_app::Harness h;
    // The folder name has to match the identifier of the test context, or the test would look at a
    // file the application never writes.
    const auto file = h.home.path() / "state/com.example.testapp" / std::string(kPlacementFileName);
    const WindowPlacement left_at = on(kRight, {2000, 50, 1100, 900}, true);

    // The first start has nothing to restore; the close saves where the window is.
    run_app(h, true, {kWide, kRight}, [&](HeadlessWindow& window) {
        EXPECT_FALSE(window.restored());
        // Only tells the headless window where it is. The file is written when the window closes,
        // which is what the check after the run relies on.
        window.set_placement(left_at);
    });
    auto saved = parse_placement_file(test::read_file(file));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved.value(), (Placements{{"main", left_at}}));

    // Restored before anything else happened to the window, on the monitors there are now.
    run_app(h, true, {kWide}, [&](HeadlessWindow& window) {
        ASSERT_TRUE(window.restored());
        // kRight is gone now, so the window is moved onto kWide, at (820, 50) with 1100 x 900, and
        // is still maximised.
        EXPECT_EQ(*window.restored(), fit_placement(left_at, {kWide}, kMinimum));
        // A single entry in the journal means that nothing was done to the window before the
        // restore.
        EXPECT_EQ(window.journal(), std::vector<std::string>{"restore_placement"});
        // A window that cannot tell where it is leaves the saved placement as it was.
        window.set_placement(std::nullopt);
    });
    // The file still holds left_at, with the unplugged monitor, and not the fitted position. The
    // window can go back there when the monitor returns.
    EXPECT_EQ(parse_placement_file(test::read_file(file)).value(), (Placements{{"main", left_at}}));
}

TEST(AppPlacement, AWindowThatDoesNotRememberIsNeitherRestoredNorSaved) {
    test_app::Harness h;
    const auto file = h.home.path() / "state/com.example.testapp" / std::string(kPlacementFileName);
    // A placement is on disk under the window's own label, so a wrongly attempted restore would
    // have something to find.
    PlacementStore(file).save("main", on(kWide, {1, 2, 1100, 800}));
    const std::string before = test::read_file(file);
    run_app(h, false, {kWide}, [&](HeadlessWindow& window) {
        EXPECT_FALSE(window.restored());
        // Differs from the stored placement, so that a save at closing would change the file and
        // show in the comparison.
        window.set_placement(on(kWide, {300, 300, 1200, 800}));
    });
    EXPECT_EQ(test::read_file(file), before);
}

}  // namespace
}  // namespace deskview
