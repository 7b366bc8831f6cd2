#pragma once
// What a silent print says, the same on every runtime: its one log record, and the question
// shown when the printer could not take the job.

#include <optional>
#include <string>
#include <string_view>

#include "deskview/print_settings.hpp"

namespace deskview {

// The printer's name as the user knows it; the empty name is the system's default printer.
[[nodiscard]] std::string printer_label(std::string_view printer);

// The one record of a silent print job: the printer, the paper the page asked for, the copies,
// and the result (`failure` empty: handed to the printer).
[[nodiscard]] std::string print_job_record(std::string_view printer, const std::optional<PageSize>& paper, int copies,
                                           std::string_view failure);

// The question when the printer did not take the job; the answers, in this order.
[[nodiscard]] std::string printer_unavailable_message(std::string_view printer, std::string_view reason);
// What the user can do about it, under the question.
inline constexpr std::string_view kPrintUnavailableAdvice =
    "请检查打印机是否开机、有纸并已连接，然后点“重试”；或点“选择打印机”在另一台打印机上打印。";
inline constexpr std::string_view kPrintRetry = "重试";
inline constexpr std::string_view kPrintChoosePrinter = "选择打印机";
inline constexpr std::string_view kPrintCancel = "取消";

// Run in the page before a silent print: the value of the `size` of its @page rules (the last one
// that says it wins, as in CSS), or "" when none does. Style sheets the page may not read (another
// origin's) are passed over.
inline constexpr std::string_view kPageSizeScript = R"js((() => {
    let size = '';
    const visit = (rules) => {
        for (const rule of rules) {
            if (rule instanceof CSSPageRule && rule.style.getPropertyValue('size')) size = rule.style.getPropertyValue('size');
            else if (rule.cssRules && !(rule instanceof CSSImportRule)) visit(rule.cssRules);
            if (rule instanceof CSSImportRule && rule.styleSheet) { try { visit(rule.styleSheet.cssRules); } catch (e) {} }
        }
    };
    for (const sheet of document.styleSheets) { try { visit(sheet.cssRules); } catch (e) {} }
    return size;
})())js";

// Run in the page before a silent print, with kPageSizeScript: the four margins of its @page rules
// (the last that sets a side wins), top right bottom left, a side not set being 0 when another is;
// "" when no rule sets any.
inline constexpr std::string_view kPageMarginsScript = R"js((() => {
    const sides = ['margin-top', 'margin-right', 'margin-bottom', 'margin-left'];
    const found = {};
    const visit = (rules) => {
        for (const rule of rules) {
            if (rule instanceof CSSPageRule) {
                for (const side of sides) if (rule.style.getPropertyValue(side)) found[side] = rule.style.getPropertyValue(side);
            } else if (rule.cssRules && !(rule instanceof CSSImportRule)) visit(rule.cssRules);
            if (rule instanceof CSSImportRule && rule.styleSheet) { try { visit(rule.styleSheet.cssRules); } catch (e) {} }
        }
    };
    for (const sheet of document.styleSheets) { try { visit(sheet.cssRules); } catch (e) {} }
    return Object.keys(found).length ? sides.map((side) => found[side] || '0').join(' ') : '';
})())js";

}  // namespace deskview
