#pragma once
// What a silent print says, the same on every runtime: its one log record, and the question
// shown when the printer could not take the job.

#include <array>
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

// The page's @page rules as a silent print reads them: their size, and their margins in
// millimetres (a side the page leaves to the printer: none).
struct PageLayout {
    std::optional<PageSize> size;
    std::array<std::optional<double>, 4> margins_mm;  // top, right, bottom, left
};

// The script a silent print runs in the page first, and what its result (as JSON) says: an array
// of the @page `size`, `margin-top`, `margin-right`, `margin-bottom` and `margin-left` values (the
// last rule that says each wins, as in CSS), each "" when no rule says it. Style sheets the page
// may not read (another origin's) are passed over.
[[nodiscard]] std::string page_layout_script();
[[nodiscard]] PageLayout parse_page_layout(std::string_view json);

}  // namespace deskview
