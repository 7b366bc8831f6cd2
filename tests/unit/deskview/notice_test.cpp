// The framework's notice page, the addresses of its buttons and which notice a press reaches.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "deskview/notice.hpp"
#include "deskview/notice_slot.hpp"

namespace deskview {
namespace {

TEST(Notice, ThePageEscapesEveryTextAndLinksOnlyValidActionsOfItsOwnSerial) {
    // Markup is placed in the title, a paragraph, the detail and an action's id. The search for a
    // bare script tag therefore covers all four places at once.
    Notice notice;
    notice.title = "<script>alert(1)</script>";
    notice.paragraphs = {"a & b \"c\" 'd'"};
    notice.detail = "/tmp/<x>";
    notice.actions = {{"retry", "重试"}, {"bad id\"><script>", "坏"}, {"quit", "退出"}};
    const std::string html = notice_html(notice, 42);
    EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(html.find("a &amp; b &quot;c&quot; &#39;d&#39;"), std::string::npos);
    // Both links carry the serial 42 that was passed in, and the first action has the autofocus.
    EXPECT_NE(html.find("href=\"deskview-notice:42/retry\" autofocus>重试</a>"), std::string::npos) << html;
    EXPECT_NE(html.find("href=\"deskview-notice:42/quit\">退出</a>"), std::string::npos) << html;
    EXPECT_EQ(html.find("坏"), std::string::npos) << "an action whose id could break the address is left out";
}

TEST(Notice, AButtonsAddressNamesItsNoticeAndActionAndNothingElseParses) {
    // The two expectations are separate. An address can belong to the scheme and still name no
    // button: the upper-case one is recognised by is_notice_address, yet notice_button_of returns
    // nothing. Serials have one spelling only, so 0, 07 and +7 are refused, and
    // 18446744073709551615 is the largest value of 64 bits.
    const struct {
        const char* url;
        std::optional<NoticeButton> button;
        bool never_loaded;  // in the buttons' scheme, whatever its case or form
    } cases[] = {
        {"deskview-notice:7/retry", NoticeButton{7, "retry"}, true},
        {"deskview-notice:18446744073709551615/quit", NoticeButton{18446744073709551615u, "quit"}, true},
        {"deskview-notice:retry", std::nullopt, true},  // no serial: an address of no notice
        {"deskview-notice:0/retry", std::nullopt, true},
        {"deskview-notice:07/retry", std::nullopt, true},
        {"deskview-notice:+7/retry", std::nullopt, true},
        {"deskview-notice:-7/retry", std::nullopt, true},
        {"deskview-notice:18446744073709551616/retry", std::nullopt, true},  // past the largest serial
        {"deskview-notice:7/", std::nullopt, true},
        {"deskview-notice:/retry", std::nullopt, true},
        {"deskview-notice:7/a/b", std::nullopt, true},
        {"deskview-notice:7/re try", std::nullopt, true},
        {"deskview-notice:", std::nullopt, true},
        {"DESKVIEW-NOTICE:7/retry", std::nullopt, true},
        {"http://localhost:8188/deskview-notice:7/retry", std::nullopt, false},
        {"deskview-notices:7/retry", std::nullopt, false},
        {"about:blank", std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(notice_button_of(c.url), c.button) << c.url;
        EXPECT_EQ(is_notice_address(c.url), c.never_loaded) << c.url;
    }
    // The address builder and the parser have to agree, or a button would lead nowhere.
    EXPECT_EQ(notice_button_of(notice_button_address(3, "quit")), (NoticeButton{3, "quit"}));
}

// Each open returns a new serial, and press compares the serial in the address with that of the
// open notice. Only a match calls the handler and returns true.
TEST(NoticeSlot, OnlyTheOpenNoticesOwnButtonsReachIt) {
    NoticeSlot slot;
    std::vector<std::string> heard;
    const auto first = slot.open([&](std::string_view action) { heard.push_back("first " + std::string(action)); });
    const std::string first_retry = notice_button_address(first, "retry");
    EXPECT_TRUE(slot.press(first_retry));
    const auto second = slot.open([&](std::string_view action) { heard.push_back("second " + std::string(action)); });
    EXPECT_NE(second, first);
    EXPECT_FALSE(slot.press(first_retry)) << "a press from the notice it replaced";
    EXPECT_FALSE(slot.press("deskview-notice:retry"));
    EXPECT_TRUE(slot.press(notice_button_address(second, "quit")));
    // After close no serial matches, not even the latest one, so the handler is not called again.
    slot.close();
    EXPECT_FALSE(slot.press(notice_button_address(second, "quit"))) << "another document took its place";
    EXPECT_EQ(heard, (std::vector<std::string>{"first retry", "second quit"}));
}

// The handler replaces itself while it is running, and still assigns next through its capture
// after open has returned. The callable being run must therefore stay alive until it returns, even
// though the slot already holds the new one.
TEST(NoticeSlot, AHandlerMayOpenTheNextNoticeFromInside) {
    NoticeSlot slot;
    std::vector<std::string> heard;
    std::uint64_t next = 0;
    const auto first = slot.open([&](std::string_view action) {
        heard.emplace_back(action);
        next = slot.open([&](std::string_view again) { heard.push_back("next " + std::string(again)); });
    });
    EXPECT_TRUE(slot.press(notice_button_address(first, "retry")));
    // The first serial went stale during its own press, so a second click on the old button does
    // nothing.
    EXPECT_FALSE(slot.press(notice_button_address(first, "retry")));
    EXPECT_TRUE(slot.press(notice_button_address(next, "quit")));
    EXPECT_EQ(heard, (std::vector<std::string>{"retry", "next quit"}));
}

}  // namespace
}  // namespace deskview
