#include "page.hpp"

#include <gtest/gtest.h>

namespace demo {
namespace {

TEST(Page, EscapesEveryCharacterThatCouldStartMarkup) {
    EXPECT_EQ(html_escape(R"(<a href="x" title='y'>&amp;</a> 笔)"),
              "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt; 笔");
}

TEST(Page, GroupsThousandsAndRoundsMoneyToCents) {
    const std::pair<long long, const char*> counts[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {-1000, "-1,000"},
        {LLONG_MIN, "-9,223,372,036,854,775,808"}};
    for (const auto& [value, text] : counts) EXPECT_EQ(group_thousands(value), text) << value;

    const std::pair<double, const char*> amounts[] = {
        {0.0, "0.00"}, {1.8, "1.80"}, {24.505, "24.51"}, {1234.5, "1,234.50"}, {-0.5, "-0.50"}, {-1234.5, "-1,234.50"}};
    for (const auto& [value, text] : amounts) EXPECT_EQ(format_money(value), text) << value;
}

// Today's movements are told apart by their date, and low stock by the safety stock alone.
TEST(Page, SummaryCardsCountLowStockAndTodaysMovements) {
    Inventory inventory;
    inventory.products = {{"A", "甲", "", "个", 4, 5, 1.0}, {"B", "乙", "", "个", 5, 5, 1.0}, {"C", "丙", "", "个", 0, 1, 1.0}};
    inventory.movements = {{"2025-03-02 09:00", movement_in, "A", "甲", 1, "王"},
                           {"2025-03-02 10:00", movement_out, "B", "乙", 1, "王"},
                           {"2025-03-02 11:00", movement_out, "B", "乙", 1, "王"},
                           {"2025-03-01 23:59", movement_in, "C", "丙", 1, "王"}};
    const std::string html = render_dashboard(inventory, "2025-03-02", false);

    EXPECT_NE(html.find(R"(低库存预警</div><div class="card-value warn">2<small>)"), std::string::npos);
    EXPECT_NE(html.find(R"(今日出入库</div><div class="card-value">3<small>)"), std::string::npos);
    EXPECT_NE(html.find("入库 1 笔 · 出库 2 笔"), std::string::npos);
    EXPECT_NE(html.find(R"(库存总量</div><div class="card-value">9<small>)"), std::string::npos);
}

}  // namespace
}  // namespace demo
