#include "app/backend_output.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "app/logging.hpp"
#include "app_config.hpp"
#include "app/log.hpp"
#include "deskview/size_limited_file.hpp"
#include "platform/paths.hpp"

namespace app_lib {

namespace {

// Cuts the output into lines so the size limit starts a fresh file only between lines; a line
// longer than kMaxRecord is cut into pieces of that size.
class OutputLog {
public:
    static constexpr std::size_t kMaxRecord = 4096;

    explicit OutputLog(std::unique_ptr<deskview::SizeLimitedFile> file) : file_(std::move(file)) {}
    OutputLog(OutputLog&&) = default;
    // Whatever is left without a line feed is kept too.
    ~OutputLog() {
        if (file_ && !pending_.empty()) file_->append(pending_ + '\n');
    }

    void operator()(std::string_view chunk) {
        if (!file_) return;
        while (!chunk.empty()) {
            const auto end = chunk.find('\n');
            const auto take = std::min(end == std::string_view::npos ? chunk.size() : end + 1,
                                       kMaxRecord - pending_.size());
            pending_.append(chunk.substr(0, take));
            chunk.remove_prefix(take);
            if (pending_.ends_with('\n') || pending_.size() >= kMaxRecord) {
                if (!pending_.ends_with('\n')) pending_ += '\n';
                file_->append(pending_);
                pending_.clear();
            }
        }
    }

private:
    std::unique_ptr<deskview::SizeLimitedFile> file_;
    std::string pending_;
};

}  // namespace

void keep_backend_output(platform::Child& child) {
    std::unique_ptr<deskview::SizeLimitedFile> file;
    if (auto folder = platform::app_log_dir(app_config::app_identity().identifier)) {
        if (auto opened = deskview::SizeLimitedFile::open(folder.value() / kBackendLogName, kLogFileLimit))
            file = std::make_unique<deskview::SizeLimitedFile>(std::move(opened).value());
    }
    // The drain thread owns the log; it may outlive the set-up hook but never the child object.
    auto sink = std::make_shared<OutputLog>(std::move(file));
    child.drain_output([sink](std::string_view chunk) { (*sink)(chunk); });
}

}  // namespace app_lib
