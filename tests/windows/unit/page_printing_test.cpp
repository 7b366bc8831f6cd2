#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "deskview/webview2/page_printing.hpp"
#include "platform/win32/text.hpp"

namespace deskview::webview2 {
namespace {

using Margins = std::array<std::optional<double>, 4>;

TEST(PageLayout, ThePagesSizeAndTheMarginsItSetsAreReadAndTheRestLeftToThePrinter) {
    const struct {
        const char* what;
        const char* result;  // the engine's JSON for the script's value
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
        {"the engine's null", "null", std::nullopt, {}},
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
    const std::string script = platform::win32::narrow(page_layout_script());
    std::size_t at = 0;
    for (const char* property : {"size", "margin-top", "margin-right", "margin-bottom", "margin-left"}) {
        const std::string read = std::string("getPropertyValue('") + property + "')";
        const std::size_t found = script.find(read, at);
        ASSERT_NE(found, std::string::npos) << property << " read in order";
        at = found + read.size();
    }
    // Each property is read by its own copy of the rule walk, the size by the first alone.
    std::size_t sizes = 0;
    for (std::size_t found = script.find("getPropertyValue('size')"); found != std::string::npos;
         found = script.find("getPropertyValue('size')", found + 1))
        ++sizes;
    EXPECT_EQ(sizes, 2u);
}

}  // namespace
}  // namespace deskview::webview2
