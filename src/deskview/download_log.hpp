#pragma once
// The log record of one download, written when it has ended.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace deskview {

struct DownloadOutcome {
    enum class Kind { saved, cancelled, failed };
    Kind kind;
    // saved: the file written; failed: the reason; cancelled: unused.
    std::string detail;
};

// "下载 <name> (<n> 字节): 已保存到 <path>" / ": 已取消" / ": 失败，原因: <reason>"; the size reads
// "大小未知" when `bytes` is empty.
[[nodiscard]] std::string download_log_line(std::string_view name, std::optional<std::uint64_t> bytes,
                                            const DownloadOutcome& outcome);

}  // namespace deskview
