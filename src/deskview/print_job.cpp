/*
 * Builds the script that reads a page's @page rules, parses what it returns, and words the log
 * record and the question of a silent print. Script and parser are tied together by
 * kPageProperties, whose order and length decide which array element means what. The record and
 * the question both name the printer through printer_label, so an empty name reads the same in
 * each.
 */
#include "deskview/print_job.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace deskview {

namespace {

// The @page properties a silent print reads, in the order of page_layout_script's array.
constexpr std::array<std::string_view, 5> kPageProperties{"size", "margin-top", "margin-right", "margin-bottom",
                                                          "margin-left"};

// An expression whose value is `property` of the document's @page rules.
std::string page_rule_script(std::string_view property) {
    // Doubled braces are fmt's escape for a single one, and {0} is the property. Later matches
    // overwrite `value`, which makes the last rule win. Reading the rules of another origin's
    // style sheet throws, so each sheet has its own try block and the walk goes on with the next.
    return fmt::format(R"js((() => {{
    let value = '';
    const visit = (rules) => {{
        for (const rule of rules) {{
            if (rule instanceof CSSPageRule && rule.style.getPropertyValue('{0}')) value = rule.style.getPropertyValue('{0}');
            else if (rule.cssRules && !(rule instanceof CSSImportRule)) visit(rule.cssRules);
            if (rule instanceof CSSImportRule && rule.styleSheet) {{ try {{ visit(rule.styleSheet.cssRules); }} catch (e) {{}} }}
        }}
    }};
    for (const sheet of document.styleSheets) {{ try {{ visit(sheet.cssRules); }} catch (e) {{}} }}
    return value;
}})())js",
                       property);
}

}  // namespace

std::string page_layout_script() {
    std::string script = "[";
    for (const std::string_view property : kPageProperties) {
        if (script.size() > 1) script += ",\n";
        script += page_rule_script(property);
    }
    return script + "]";
}

PageLayout parse_page_layout(std::string_view json) {
    PageLayout layout;
    const nlohmann::json values = nlohmann::json::parse(json, nullptr, false);
    // Parsing without exceptions yields a discarded value for bad JSON, which is not an array and
    // so ends here too, with no size and no margins.
    if (!values.is_array() || values.size() != kPageProperties.size()) return layout;
    const auto text = [&](std::size_t at) { return values[at].is_string() ? values[at].get<std::string>() : std::string(); };
    layout.size = parse_css_page_size(text(0));
    // Element 0 is the size, so side 0 (top) reads element 1 and side 3 (left) reads element 4.
    for (std::size_t side = 0; side < layout.margins_mm.size(); ++side)
        layout.margins_mm[side] = parse_css_margin(text(side + 1));
    return layout;
}

std::string printer_label(std::string_view printer) {
    return printer.empty() ? std::string("系统默认打印机") : fmt::format("打印机“{}”", printer);
}

std::string print_job_record(std::string_view printer, const std::optional<PageSize>& paper, int copies,
                             std::string_view failure) {
    const std::string size = paper ? fmt::format("{:g}×{:g} mm", paper->width_mm, paper->height_mm)
                                   : std::string("页面未指定");
    const std::string result = failure.empty() ? std::string("已交给打印机") : fmt::format("失败: {}", failure);
    return fmt::format("静默打印: {}，纸张 {}，{} 份，{}", printer_label(printer), size, copies, result);
}

std::string printer_unavailable_message(std::string_view printer, std::string_view reason) {
    return fmt::format("{}不可用：{}", printer_label(printer), reason);
}

}  // namespace deskview
