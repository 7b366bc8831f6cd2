#pragma once
// The management page served at "/": one self-contained HTML document (inline style, no outside
// resources) built from the inventory.

#include <chrono>
#include <string>
#include <string_view>

#include "inventory.hpp"

namespace demo {

// `today` is "YYYY-MM-DD" in local time; it picks the movements counted as today's. With
// `load_beacon` the page also carries a script that requests /api/loaded once on the window's load
// event; without it the page has nothing of that.
[[nodiscard]] std::string render_dashboard(const Inventory& inventory, std::string_view today, bool load_beacon);

// Text made safe for HTML element content and quoted attribute values: the data file is edited by
// people, and a product named "<b>" must show as such, not become markup.
[[nodiscard]] std::string html_escape(std::string_view text);

// 1234567 -> "1,234,567"; money with two decimals: 1234.5 -> "1,234.50".
[[nodiscard]] std::string group_thousands(long long value);
[[nodiscard]] std::string format_money(double yuan);

}  // namespace demo
