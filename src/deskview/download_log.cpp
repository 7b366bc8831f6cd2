#include "deskview/download_log.hpp"

#include <fmt/format.h>

namespace deskview {

std::string download_log_line(std::string_view name, std::optional<std::uint64_t> bytes,
                              const DownloadOutcome& outcome) {
    const std::string size = bytes ? fmt::format("{} 字节", *bytes) : std::string("大小未知");
    switch (outcome.kind) {
    case DownloadOutcome::Kind::saved:
        return fmt::format("下载 {} ({}): 已保存到 {}", name, size, outcome.detail);
    case DownloadOutcome::Kind::cancelled:
        return fmt::format("下载 {} ({}): 已取消", name, size);
    case DownloadOutcome::Kind::failed:
        break;
    }
    return fmt::format("下载 {} ({}): 失败，原因: {}", name, size, outcome.detail);
}

}  // namespace deskview
