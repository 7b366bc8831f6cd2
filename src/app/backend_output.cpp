#include "app/backend_output.hpp"

#include <memory>
#include <string>

#include "app/logging.hpp"
#include "app_config.hpp"
#include "app/log.hpp"
#include "deskview/line_records.hpp"
#include "deskview/size_limited_file.hpp"
#include "platform/paths.hpp"

namespace app_lib {

namespace {

// A line longer than this is cut into records of this size at most.
constexpr std::size_t kMaxRecord = 4096;

}  // namespace

void keep_backend_output(platform::Child& child) {
    std::unique_ptr<deskview::SizeLimitedFile> file;
    if (auto folder = platform::app_log_dir(app_config::app_identity().identifier)) {
        if (auto opened = deskview::SizeLimitedFile::open(folder.value() / kBackendLogName, kLogFileLimit))
            file = std::make_unique<deskview::SizeLimitedFile>(std::move(opened).value());
    }
    if (!file) {
        child.drain_output([](std::string_view) {});
        return;
    }
    // The drain thread owns the log; it may outlive the set-up hook but never the child object.
    // Cut into lines, so that the size limit starts a fresh file only between them.
    std::shared_ptr<deskview::SizeLimitedFile> output_log = std::move(file);
    auto records = std::make_shared<deskview::LineRecords>(
        kMaxRecord, [output_log](std::string_view record) { output_log->append(record); });
    child.drain_output([records](std::string_view chunk) { records->feed(chunk); });
}

}  // namespace app_lib
