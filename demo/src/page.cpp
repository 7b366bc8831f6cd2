/*
 * Builds the dashboard as one HTML string. render_dashboard first has the inventory summed up for
 * the four cards, then appends the head, sidebar, cards, two tables and scripts in document order,
 * with helpers that write onto the end of the same string. Text from the inventory passes through
 * html_escape on its way into a row, and numbers through the formatting functions. Nothing is kept
 * between calls: the page depends only on the arguments.
 */
#include "page.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace demo {

// Replaces the five characters that mean something in HTML, in a single pass, so the '&' of an
// entity just written is not escaped again. Working byte by byte is fine for UTF-8, whose
// multi-byte characters contain no ASCII bytes. With both quotes covered, the result also fits
// inside a quoted attribute. Call it once per text: a second pass would turn "&lt;" into
// "&amp;lt;" and show the entity to the reader.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// Groups the digits of the magnitude and puts the sign in front at the end, so that the minus is
// not counted as a digit: -123 stays "-123" and does not become "-,123".
std::string group_thousands(long long value) {
    const bool negative = value < 0;
    // Through unsigned, so that the most negative value has a magnitude too.
    const unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    const std::string digits = std::to_string(magnitude);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the number of digits left, this one included, is a
        // multiple of three. 1234567 gets one at i = 1 (six left) and one at i = 4 (three left):
        // 1,234,567. The test on i keeps 123456 from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

// Rounds once, to whole cents, and splits with integers afterwards, so a carry reaches the yuan:
// 1.999 becomes 200 cents and prints as 2.00. 1234.5 becomes 123450 cents, then 1234 and 50, and
// prints as 1,234.50.
std::string format_money(double yuan) {
    const long long cents = std::llround(yuan * 100.0);
    const long long whole = cents / 100;
    // The remainder has the sign of cents, and the whole part already shows the minus, so -1234.5
    // must give 50 here and not -50.
    const long long fraction = std::llabs(cents % 100);
    // Room for the point, two digits and the terminating null; fraction is at most 99.
    char tail[4];
    std::snprintf(tail, sizeof tail, ".%02lld", fraction);
    // -0.50 has no whole part to carry its sign.
    return (cents < 0 && whole == 0 ? "-" : "") + group_thousands(whole) + tail;
}

namespace {

// Goes into the page as it stands. Its class names pair with markup written further down: tr.low,
// badge and qty-in or qty-out with the table rows, and blue, green, red and amber with the tones
// passed to add_card. A name has to change on both sides together, or the element silently loses
// its look.
constexpr std::string_view style = R"CSS(
* { box-sizing: border-box; margin: 0; padding: 0; }
body {
  font-family: "PingFang SC", "Microsoft YaHei", "WenQuanYi Micro Hei", "Noto Sans CJK SC", sans-serif;
  font-size: 14px; color: #1f2329; background: #f2f4f7; display: flex; align-items: flex-start; min-height: 100vh;
}
a { color: inherit; text-decoration: none; }
.sidebar {
  width: 220px; flex: none; background: #1c2536; color: #c3cad6; display: flex; flex-direction: column;
  position: sticky; top: 0; height: 100vh;
}
.brand { display: flex; align-items: center; gap: 12px; padding: 22px 20px; border-bottom: 1px solid #2a3548; }
.logo {
  width: 38px; height: 38px; border-radius: 10px; background: linear-gradient(135deg, #3b82f6, #1d4ed8);
  color: #fff; font-size: 20px; font-weight: 700; display: flex; align-items: center; justify-content: center;
}
.brand-name { color: #fff; font-size: 16px; font-weight: 600; letter-spacing: 1px; }
.brand-sub { font-size: 12px; color: #8d97a8; margin-top: 2px; }
.nav { padding: 14px 12px; flex: 1; }
.nav-title { font-size: 12px; color: #6b778a; padding: 8px 12px; }
.nav-item {
  display: flex; align-items: center; gap: 12px; padding: 11px 12px; margin-bottom: 4px;
  border-radius: 8px; font-size: 15px; transition: background .15s;
}
.nav-item:hover { background: #26324a; color: #fff; }
.nav-item.active { background: #2563eb; color: #fff; }
.nav-icon {
  width: 26px; height: 26px; border-radius: 6px; background: #2a3548; color: #9fb3d1; font-size: 13px;
  display: flex; align-items: center; justify-content: center;
}
.nav-item.active .nav-icon { background: rgba(255,255,255,.2); color: #fff; }
.sidebar-foot { padding: 16px 20px; font-size: 12px; color: #6b778a; border-top: 1px solid #2a3548; }
.main { flex: 1; min-width: 0; display: flex; flex-direction: column; }
.topbar {
  height: 64px; flex: none; background: #fff; border-bottom: 1px solid #e5e8ee; display: flex;
  align-items: center; justify-content: space-between; padding: 0 28px; position: sticky; top: 0; z-index: 10;
}
.crumb { font-size: 12px; color: #8a919f; }
.topbar h1 { font-size: 18px; font-weight: 600; margin-top: 2px; }
.top-right { display: flex; align-items: center; gap: 22px; color: #4e5969; }
.clock { font-variant-numeric: tabular-nums; color: #6b7280; }
#external-link, #print-receipt { color: #2563eb; }
#print-receipt { border: 0; background: none; padding: 0; font: inherit; cursor: pointer; }
#external-link:hover, #print-receipt:hover { text-decoration: underline; }
.user { display: flex; align-items: center; gap: 8px; }
.avatar {
  width: 30px; height: 30px; border-radius: 50%; background: #e0e9ff; color: #2563eb; font-size: 13px;
  display: flex; align-items: center; justify-content: center; font-weight: 600;
}
.content { padding: 22px 28px 32px; display: flex; flex-direction: column; gap: 20px; }
.cards { display: grid; grid-template-columns: repeat(4, 1fr); gap: 18px; }
.card {
  background: #fff; border-radius: 10px; padding: 18px 20px; display: flex; align-items: center; gap: 16px;
  box-shadow: 0 1px 2px rgba(16,24,40,.06); border: 1px solid #eceff3;
}
.card-icon {
  width: 48px; height: 48px; border-radius: 12px; flex: none; font-size: 20px; font-weight: 600;
  display: flex; align-items: center; justify-content: center;
}
.blue { background: #e8f0ff; color: #2563eb; }
.green { background: #e3f7ec; color: #16a34a; }
.red { background: #fdecec; color: #dc2626; }
.amber { background: #fff3e0; color: #d97706; }
.card-label { color: #6b7280; font-size: 13px; }
.card-value { font-size: 26px; font-weight: 600; margin: 2px 0; font-variant-numeric: tabular-nums; }
.card-value small { font-size: 13px; font-weight: 400; color: #6b7280; margin-left: 4px; }
.card-value.warn { color: #dc2626; }
.card-sub { font-size: 12px; color: #9aa1ad; }
.panel { background: #fff; border-radius: 10px; border: 1px solid #eceff3; box-shadow: 0 1px 2px rgba(16,24,40,.06); }
.panel-head {
  display: flex; align-items: baseline; justify-content: space-between; padding: 16px 20px;
  border-bottom: 1px solid #eef0f4;
}
.panel-head h2 { font-size: 16px; font-weight: 600; }
.muted { color: #9aa1ad; font-size: 12px; }
table { width: 100%; border-collapse: collapse; }
th {
  text-align: left; font-weight: 500; color: #6b7280; background: #f8f9fb; font-size: 13px;
  padding: 10px 16px; border-bottom: 1px solid #eef0f4; white-space: nowrap;
}
td { padding: 10px 16px; border-bottom: 1px solid #f1f3f6; white-space: nowrap; }
tbody tr:last-child td { border-bottom: none; }
tbody tr:hover td { background: #f7f9fc; }
th.num, td.num { text-align: right; font-variant-numeric: tabular-nums; }
.code { color: #6b7280; font-size: 13px; font-variant-numeric: tabular-nums; }
.name { font-weight: 500; }
tr.low td { background: #fff6f6; }
tr.low:hover td { background: #ffeeee; }
tr.low .stock-num { color: #dc2626; font-weight: 600; }
.stock { display: flex; align-items: center; justify-content: flex-end; gap: 10px; }
.bar { width: 80px; height: 6px; border-radius: 3px; background: #edf0f4; overflow: hidden; }
.bar i { display: block; height: 100%; background: #22c55e; border-radius: 3px; }
tr.low .bar i { background: #ef4444; }
.stock-num { min-width: 44px; text-align: right; }
.badge { display: inline-block; padding: 2px 10px; border-radius: 10px; font-size: 12px; line-height: 18px; }
.badge.ok { background: #e3f7ec; color: #15803d; }
.badge.low { background: #fde2e2; color: #c81e1e; }
.badge.in { background: #e3f7ec; color: #15803d; }
.badge.out { background: #fff1dc; color: #c2410c; }
.qty-in { color: #15803d; }
.qty-out { color: #c2410c; }
)CSS";

// Harmless on purpose: it only keeps the clock current and moves the highlight in the sidebar.
constexpr std::string_view script = R"JS(
(function () {
  function pad(n) { return (n < 10 ? '0' : '') + n; }
  function tick() {
    var d = new Date();
    var clock = document.getElementById('clock');
    if (clock) {
      clock.textContent = d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) +
        ' ' + pad(d.getHours()) + ':' + pad(d.getMinutes());
    }
  }
  window.addEventListener('load', function () {
    tick();
    setInterval(tick, 30000);
    // The receipt of the latest sale, in a window of its own as a till opens it: it prints itself.
    document.getElementById('print-receipt').addEventListener('click', function () {
      window.open('/receipt', 'receipt', 'width=360,height=560');
    });
    var items = document.querySelectorAll('.nav-item');
    items.forEach(function (item) {
      item.addEventListener('click', function () {
        items.forEach(function (other) { other.classList.remove('active'); });
        item.classList.add('active');
      });
    });
  });
})();
)JS";

// One request when the page has loaded, for benchmarks that time the whole load. no-store: each
// load must reach the server.
constexpr std::string_view load_beacon_script =
    "window.addEventListener('load', function () { fetch('/api/loaded', { cache: 'no-store' }); });";

// The figures behind the cards. `low` counts products below their safety stock, not missing
// pieces, and the two `today` fields count movements, not quantities.
struct Summary {
    std::size_t kinds = 0;
    long long total_stock = 0;
    double stock_value = 0.0;
    std::size_t low = 0;
    std::size_t today_in = 0;
    std::size_t today_out = 0;
};

// `today` is matched as a prefix of each movement's time, so it has to be written the same way, as
// YYYY-MM-DD: "2024-05-06" matches "2024-05-06 09:30". An empty `today` would match every
// movement.
Summary summarise(const Inventory& inventory, std::string_view today) {
    Summary s;
    s.kinds = inventory.products.size();
    for (const Product& p : inventory.products) {
        s.total_stock += p.stock;
        // Added up unrounded; rounding to cents happens once, when the card is formatted.
        s.stock_value += static_cast<double>(p.stock) * p.unit_price;
        if (p.low()) ++s.low;
    }
    for (const Movement& m : inventory.movements) {
        // Skips instead of stopping at the first older entry, so the counts do not depend on the
        // order of the list.
        if (!std::string_view(m.time).starts_with(today)) continue;
        // A type that is neither of the two constants is counted in neither field, and so is
        // absent from the card's total as well.
        if (m.type == movement_in) ++s.today_in;
        if (m.type == movement_out) ++s.today_out;
    }
    return s;
}

// Appends its arguments without escaping them, so callers must pass markup-free text; the calls
// below use literals and formatted numbers. `tone` becomes a CSS class of the icon, and `warn`
// changes the colour of the value only.
void add_card(std::string& html, const char* tone, const char* icon, const char* label, const std::string& value,
              const char* unit, const std::string& sub, bool warn = false) {
    html += "<div class=\"card\"><div class=\"card-icon ";
    html += tone;
    html += "\">";
    html += icon;
    html += "</div><div><div class=\"card-label\">";
    html += label;
    html += warn ? "</div><div class=\"card-value warn\">" : "</div><div class=\"card-value\">";
    html += value;
    html += "<small>";
    html += unit;
    html += "</small></div><div class=\"card-sub\">";
    html += sub;
    html += "</div></div></div>\n";
}

// The bar is full at twice the safety stock: enough to tell "just above" from "plenty" at a glance.
int stock_percent(const Product& p) {
    // Without a safety stock there is nothing to measure against, and the division below would be
    // by zero.
    if (p.safety_stock <= 0) return 100;
    // A stock of 30 against a safety stock of 40 gives 30 / 80 = 0.375, drawn as 38 percent; a
    // stock equal to the safety stock gives 50. The clamp keeps a negative stock at 0 and a very
    // large one at 100, so the width stays within the bar.
    const double share = static_cast<double>(p.stock) / (2.0 * static_cast<double>(p.safety_stock));
    return static_cast<int>(std::lround(std::clamp(share, 0.0, 1.0) * 100.0));
}

// Writes one row per product in the order of the list. The row's class and the status badge both
// come from low(), the same test summarise counts with, so the red rows agree with the number on
// the warning card.
void add_product_rows(std::string& html, const Inventory& inventory) {
    for (const Product& p : inventory.products) {
        html += p.low() ? "<tr class=\"low\">" : "<tr>";
        html += "<td class=\"code\">" + html_escape(p.code) + "</td>";
        html += "<td class=\"name\">" + html_escape(p.name) + "</td>";
        html += "<td>" + html_escape(p.model) + "</td>";
        html += "<td>" + html_escape(p.unit) + "</td>";
        html += "<td class=\"num\"><div class=\"stock\"><span class=\"bar\"><i style=\"width:" +
                std::to_string(stock_percent(p)) + "%\"></i></span><span class=\"stock-num\">" +
                group_thousands(p.stock) + "</span></div></td>";
        html += "<td class=\"num\">" + group_thousands(p.safety_stock) + "</td>";
        html += "<td class=\"num\">¥" + format_money(p.unit_price) + "</td>";
        // Each row rounds its own amount while the card rounds the unrounded sum, so with prices
        // finer than a cent the column may not add up exactly to the card.
        html += "<td class=\"num\">¥" + format_money(static_cast<double>(p.stock) * p.unit_price) + "</td>";
        html += p.low() ? "<td><span class=\"badge low\">低库存</span></td>" : "<td><span class=\"badge ok\">正常</span></td>";
        html += "</tr>\n";
    }
}

// Rows follow the order of the vector, with no sorting or limit here; showing the newest first
// relies on the inventory being kept that way.
void add_movement_rows(std::string& html, const Inventory& inventory) {
    for (const Movement& m : inventory.movements) {
        // Any type other than movement_in gets the outgoing colours and a minus sign, while the
        // badge still shows the stored text.
        const bool in = m.type == movement_in;
        html += "<tr><td class=\"code\">" + html_escape(m.time) + "</td>";
        // Starting from a std::string is what makes this chain compile: two character pointers
        // cannot be added.
        html += std::string("<td><span class=\"badge ") + (in ? "in" : "out") + "\">" + html_escape(m.type) + "</span></td>";
        html += "<td><span class=\"name\">" + html_escape(m.product) + "</span> <span class=\"code\">" +
                html_escape(m.product_code) + "</span></td>";
        // The sign is taken from the type, not from the number, so an outgoing quantity is stored
        // as a positive 1200 and shown as -1,200.
        html += std::string("<td class=\"num ") + (in ? "qty-in\">+" : "qty-out\">-") + group_thousands(m.quantity) + "</td>";
        html += "<td>" + html_escape(m.handler) + "</td></tr>\n";
    }
}

}  // namespace

// Returns the complete document. An empty inventory still gives a valid page, with zeros on the
// cards and tables that have only their headings. `today` serves both the count of today's
// movements and the first text of the clock.
std::string render_dashboard(const Inventory& inventory, std::string_view today, bool load_beacon) {
    const Summary s = summarise(inventory, today);
    std::string html;
    // A starting size that saves reallocations; a longer page simply grows past it.
    html.reserve(24 * 1024);
    html += "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<title>进销存管理系统</title>\n<style>";
    html += style;
    html += "</style>\n</head>\n<body>\n";

    // Ends inside the open clock span, so that the date appended next becomes its text.
    html += R"(<aside class="sidebar">
<div class="brand"><div class="logo">苒</div><div><div class="brand-name">苒垣智能</div><div class="brand-sub">进销存管理系统</div></div></div>
<nav class="nav">
<div class="nav-title">业务导航</div>
<a class="nav-item active" href="#products"><span class="nav-icon">品</span>商品管理</a>
<a class="nav-item" href="#stock"><span class="nav-icon">库</span>库存</a>
<a class="nav-item" href="#purchase"><span class="nav-icon">采</span>采购</a>
<a class="nav-item" href="#sales"><span class="nav-icon">销</span>销售</a>
<a class="nav-item" href="#reports"><span class="nav-icon">报</span>报表</a>
</nav>
<div class="sidebar-foot">演示数据 · 本机服务</div>
</aside>
<div class="main">
<header class="topbar">
<div><div class="crumb">首页 / 库存概览</div><h1>进销存管理系统</h1></div>
<div class="top-right"><span id="clock" class="clock">)";
    // A placeholder until the load event, when the script's tick() replaces it with the browser's
    // own date and time.
    html += html_escape(today);
    // The script looks up print-receipt without checking that it exists. If the button or its id
    // went away, the load handler would stop there and the sidebar's highlight would no longer
    // move.
    html += R"(</span><button id="print-receipt" type="button">打印小票</button><a id="external-link" href="https://example.com/help" target="_blank">帮助文档</a><div class="user"><span class="avatar">管</span>管理员</div></div>
</header>
<main class="content">
<section class="cards">
)";
    add_card(html, "blue", "品", "商品种类", std::to_string(s.kinds), "种", "在库商品 SKU");
    add_card(html, "green", "库", "库存总量", group_thousands(s.total_stock), "件",
             "库存金额 ¥" + format_money(s.stock_value));
    // The number turns red only when at least one product is low; a zero keeps the normal colour.
    add_card(html, "red", "警", "低库存预警", std::to_string(s.low), "项", "低于安全库存，请及时补货", s.low > 0);
    // The total is formed from the same two counts as the line below it, so the two cannot
    // disagree.
    add_card(html, "amber", "流", "今日出入库", std::to_string(s.today_in + s.today_out), "笔",
             "入库 " + std::to_string(s.today_in) + " 笔 · 出库 " + std::to_string(s.today_out) + " 笔");
    html += "</section>\n";

    // The ids are the targets of the sidebar's #stock and #products links.
    html += "<section class=\"panel\" id=\"stock\"><div class=\"panel-head\"><h2>商品库存</h2><span class=\"muted\">共 " +
            std::to_string(s.kinds) + " 种商品 · 低于安全库存的商品以红色标出</span></div>\n"
            "<table id=\"products\"><thead><tr><th>编号</th><th>名称</th><th>规格</th><th>单位</th>"
            "<th class=\"num\">库存</th><th class=\"num\">安全库存</th><th class=\"num\">单价</th>"
            "<th class=\"num\">库存金额</th><th>状态</th></tr></thead>\n<tbody>\n";
    add_product_rows(html, inventory);
    html += "</tbody></table></section>\n";

    html += "<section class=\"panel\"><div class=\"panel-head\"><h2>最近出入库</h2><span class=\"muted\">最近 " +
            std::to_string(inventory.movements.size()) + " 笔记录</span></div>\n"
            "<table id=\"movements\"><colgroup><col style=\"width:190px\"><col style=\"width:110px\"><col>"
            "<col style=\"width:130px\"><col style=\"width:150px\"></colgroup><thead><tr><th>时间</th><th>类型</th><th>商品</th>"
            "<th class=\"num\">数量</th><th>经手人</th></tr></thead>\n<tbody>\n";
    add_movement_rows(html, inventory);
    html += "</tbody></table></section>\n</main>\n</div>\n<script>";
    // Inserted without escaping, so the script text must not contain a closing script tag, which
    // would end the element early.
    html += script;
    html += "</script>\n";
    // In an element of its own, so an error while the first script runs does not keep the beacon
    // from registering its load listener.
    if (load_beacon) {
        html += "<script>";
        html += load_beacon_script;
        html += "</script>\n";
    }
    html += "</body>\n</html>\n";
    return html;
}

}  // namespace demo
