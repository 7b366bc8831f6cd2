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

using Margins = std::array<std::optional<double>, 4>;

TEST(PageLayout, ThePagesSizeAndTheMarginsItSetsAreReadAndTheRestLeftToThePrinter) {
    const struct {
        const char* what;
        const char* result;  // the script's value, as JSON
        std::optional<PageSize> size;
        Margins margins;
    } cases[] = {
        {"a receipt with its own margins", R"(["80mm 200mm","0px","","3mm",""])", PageSize{80, 200},
         {0.0, std::nullopt, 3.0, std::nullopt}},
        {"a named paper, margins in other units", R"(["A5 landscape","1cm","0.5in","0","12pt"])", PageSize{210, 148},
         {10.0, 12.7, 0.0, 12 * 25.4 / 72}},
        {"what is no length stays the printer's", R"(["auto","auto","10%","-2mm","margin"])", std::nullopt, {}},
        {"a page that says nothing", R"(["","","","",""])", std::nullopt, {}},
        {"not the script's value", R"("80mm")", std::nullopt, {}},
        {"too few values", R"(["80mm 200mm","0px"])", std::nullopt, {}},
        {"null", "null", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PageLayout layout = parse_page_layout(c.result);
        EXPECT_EQ(layout.size, c.size);
        for (std::size_t side = 0; side < 4; ++side) {
            ASSERT_EQ(layout.margins_mm[side].has_value(), c.margins[side].has_value()) << "side " << side;
            if (c.margins[side]) {
                EXPECT_NEAR(*layout.margins_mm[side], *c.margins[side], 1e-9) << "side " << side;
            }
        }
    }
}

TEST(PageLayout, TheScriptReadsTheSizeThenEachMarginOfThePageRules) {
    const std::string script = page_layout_script();
    std::size_t at = 0;
    for (const char* property : {"size", "margin-top", "margin-right", "margin-bottom", "margin-left"}) {
        const std::string read = std::string("getPropertyValue('") + property + "')";
        const std::size_t found = script.find(read, at);
        ASSERT_NE(found, std::string::npos) << property << " read in order";
        at = found + read.size();
    }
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
