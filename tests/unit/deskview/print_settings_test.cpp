#include "deskview/print_settings.hpp"
#include "deskview/print_job.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace deskview {
namespace {

TEST(PrintSettings, AFullFileIsReadAndEachPaperFindsItsPrinter) {
    const PrintSettingsRead read = parse_print_settings(R"({
        "silent": true, "printer": "办公室", "copies": 2,
        "printers": {"receipt": "POS-80", "a5": "送货单"}
    })");
    EXPECT_TRUE(read.problems.empty());
    const PrintSettings& settings = read.settings;
    EXPECT_TRUE(settings.silent);
    EXPECT_EQ(settings.copies, 2);
    const struct {
        std::optional<PageSize> size;
        const char* printer;
    } cases[] = {
        {PageSize{80, 200}, "POS-80"},  {PageSize{58, 58}, "POS-80"},   {PageSize{148, 210}, "送货单"},
        {PageSize{210, 148}, "送货单"}, {PageSize{210, 297}, "办公室"}, // no A4 printer: the general one
        {PageSize{300, 300}, "办公室"}, {std::nullopt, "办公室"},
    };
    for (const auto& c : cases) {
        const std::string printer = settings.printer_for(c.size);
        EXPECT_EQ(printer, c.printer) << (c.size ? c.size->width_mm : 0.0);
    }
}

PrintSettings settings_with(void (*set)(PrintSettings&)) {
    PrintSettings settings;
    set(settings);
    return settings;
}

TEST(PrintSettings, WrongSettingsAreLeftAtTheirDefaultsAndEachIsNamed) {
    const PrintSettings silent = settings_with([](PrintSettings& s) { s.silent = true; });
    const struct {
        const char* json;
        PrintSettings expected;
        std::size_t problems;
    } cases[] = {
        {"", {}, 1},
        {"[1, 2]", {}, 1},
        {R"({"silent": "yes", "printer": "P"})", settings_with([](PrintSettings& s) { s.printer = "P"; }), 1},
        {R"({"silent": true, "copies": 0})", silent, 1},
        {R"({"copies": 1.5})", {}, 1},
        {R"({"copies": 100})", {}, 1},
        {R"({"printers": "P"})", {}, 1},
        {R"({"printers": {"a3": "P", "receipt": 7, "a4": "A4"}})",
         settings_with([](PrintSettings& s) { s.a4_printer = "A4"; }), 2},
        {R"({"silent": true, "colour": true})", silent, 1},
    };
    for (const auto& c : cases) {
        const PrintSettingsRead read = parse_print_settings(c.json);
        EXPECT_EQ(read.settings, c.expected) << c.json;
        EXPECT_EQ(read.problems.size(), c.problems) << c.json;
    }
}

TEST(PrintSettings, AMissingFileIsTheDefaultAndAFileIsReadAsItsText) {
    const auto folder = std::filesystem::temp_directory_path() / ("print-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const PrintSettingsRead missing = read_print_settings(folder / "printing.json");
    EXPECT_EQ(missing.settings, PrintSettings{});
    EXPECT_TRUE(missing.problems.empty());
    std::ofstream(folder / "printing.json") << R"({"silent": true, "printer": "柜台"})";
    const PrintSettingsRead read = read_print_settings(folder / "printing.json");
    EXPECT_TRUE(read.settings.silent);
    EXPECT_EQ(read.settings.printer, "柜台");

    // As Windows' tools save "Unicode" text: UTF-16LE after its mark, a character beyond the BMP too.
    const std::u16string wide = u"{\"silent\": true, \"printer\": \"\\\\\\\\柜台\\\\小票 𠀋\"}";
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : wide) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    std::ofstream(folder / "printing.json", std::ios::binary) << bytes;
    const PrintSettingsRead utf16 = read_print_settings(folder / "printing.json");
    EXPECT_TRUE(utf16.problems.empty());
    EXPECT_EQ(utf16.settings.printer, "\\\\柜台\\小票 𠀋");
    std::ofstream(folder / "printing.json", std::ios::binary) << std::string("\xFF\xFE\x00\xD8", 4);  // a lone surrogate
    EXPECT_EQ(read_print_settings(folder / "printing.json").problems.size(), 1u);
    std::filesystem::remove_all(folder);
}

TEST(CssPageSize, SizesNamesOrientationsAndWhatIsNoSize) {
    const struct {
        const char* value;
        std::optional<PageSize> size;
    } cases[] = {
        {"80mm 200mm", PageSize{80, 200}},
        {"8cm 20cm", PageSize{80, 200}},
        {"80mm", PageSize{80, 80}},
        {"2in 1in", PageSize{50.8, 25.4}},
        {"A5", PageSize{148, 210}},
        {"a4 landscape", PageSize{297, 210}},
        {"portrait A4", PageSize{210, 297}},
        {"", std::nullopt},
        {"auto", std::nullopt},
        {"landscape", std::nullopt},
        {"80mm auto", std::nullopt},
        {"80 200", std::nullopt},
        {"-80mm 200mm", std::nullopt},
        {"A4 80mm", std::nullopt},
        {"80mm 200mm landscape", std::nullopt},
        {"A4 A5", std::nullopt},
        {"1mm 2mm 3mm", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto size = parse_css_page_size(c.value);
        ASSERT_EQ(size.has_value(), c.size.has_value()) << c.value;
        if (size) {
            EXPECT_NEAR(size->width_mm, c.size->width_mm, 0.01) << c.value;
            EXPECT_NEAR(size->height_mm, c.size->height_mm, 0.01) << c.value;
        }
    }
}

TEST(CssPageMargins, FourLengthsOrNothing) {
    EXPECT_EQ(parse_css_page_margins("4mm 3mm 4mm 3mm"), (PageMargins{4, 3, 4, 3}));
    EXPECT_EQ(parse_css_page_margins("1cm 0 0mm 0.5in"), (PageMargins{10, 0, 0, 12.7}));
    for (const char* none : {"", "4mm 3mm", "auto 0 0 0", "10% 0 0 0", "-1mm 0 0 0", "4 0 0 0", "4mm 3mm 4mm 3mm 1mm"})
        EXPECT_FALSE(parse_css_page_margins(none).has_value()) << none;
}

TEST(PrintJob, TheRecordAndTheQuestionNameThePrinterOrTheDefault) {
    EXPECT_EQ(print_job_record("POS-80", PageSize{80, 200}, 1, ""),
              "静默打印: 打印机“POS-80”，纸张 80×200 mm，1 份，已交给打印机");
    EXPECT_EQ(print_job_record("", std::nullopt, 2, "打印机已暂停"),
              "静默打印: 系统默认打印机，纸张 页面未指定，2 份，失败: 打印机已暂停");
    EXPECT_EQ(printer_unavailable_message("POS-80", "找不到该打印机"), "打印机“POS-80”不可用：找不到该打印机");
}

}  // namespace
}  // namespace deskview
