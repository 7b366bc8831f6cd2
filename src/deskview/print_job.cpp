#include "deskview/print_job.hpp"

#include <fmt/format.h>

namespace deskview {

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
