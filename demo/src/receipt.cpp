/*
 * Builds the receipt as one HTML string: a fixed head with the style, a table row for each
 * outgoing movement, then the total and a script that prints the page and closes its window.
 * Amounts are worked out as their rows are written and added to a running total for the footer, so
 * the movements are walked once. The time and the product names go through html_escape, and the
 * inventory is only read.
 */
#include "receipt.hpp"

#include <cstring>

#include "page.hpp"

namespace demo {

namespace {

constexpr const char* style = R"(
@page { size: 80mm 150mm; margin: 4mm 3mm; }
* { box-sizing: border-box; }
body { margin: 0; font: 12px/1.5 "WenQuanYi Micro Hei", "Microsoft YaHei", sans-serif; color: #000; width: 74mm; }
h1 { font-size: 15px; text-align: center; margin: 0 0 2mm; }
.meta, .thanks { text-align: center; font-size: 11px; }
table { width: 100%; border-collapse: collapse; margin: 2mm 0; }
th, td { padding: 0.5mm 0; text-align: left; }
th.num, td.num { text-align: right; }
thead th, tfoot td { border-top: 1px dashed #000; border-bottom: 1px dashed #000; }
tfoot td { font-weight: bold; }
)";

}  // namespace

std::string render_receipt(const Inventory& inventory, std::string_view now) {
    std::string html = "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<title>销售小票</title>\n<style>";
    html += style;
    html += "</style>\n</head>\n<body>\n<h1>苒垣智能 · 销售小票</h1>\n<div class=\"meta\">" + html_escape(now) +
            " · 收银员 管理员</div>\n<table id=\"items\"><thead><tr><th>商品</th><th class=\"num\">数量</th>"
            "<th class=\"num\">金额</th></tr></thead>\n<tbody>\n";
    double total = 0;
    for (const Movement& sold : inventory.movements) {
        if (std::strcmp(sold.type.c_str(), movement_out) != 0) continue;
        // Stays 0 when no product has the movement's code, so the row is still printed, with a
        // zero amount. If several products share the code, the last one's price counts, as the
        // loop runs on after a match.
        double price = 0;
        for (const Product& product : inventory.products)
            if (product.code == sold.product_code) price = product.unit_price;
        // For example, 3 sold at 2.5 make 7.5, printed as ¥7.50; the total adds the unrounded
        // amounts.
        const double amount = price * static_cast<double>(sold.quantity);
        total += amount;
        html += "<tr><td>" + html_escape(sold.product) + "</td><td class=\"num\">" + group_thousands(sold.quantity) +
                "</td><td class=\"num\">¥" + format_money(amount) + "</td></tr>\n";
    }
    html += "</tbody><tfoot><tr><td>合计</td><td></td><td class=\"num\">¥" + format_money(total) +
            "</td></tr></tfoot></table>\n<div class=\"thanks\">谢谢惠顾，欢迎再来</div>\n"
            // Printed as soon as it is there, then closed: the window that asked for it goes on.
            "<script>window.addEventListener('load', () => { window.print(); window.close(); });</script>\n"
            "</body>\n</html>\n";
    return html;
}

}  // namespace demo
