#include "deskview/size_limited_file.hpp"

#include <system_error>

#include "platform/file.hpp"

namespace deskview {

platform::Result<SizeLimitedFile> SizeLimitedFile::open(const std::filesystem::path& path, std::uint64_t limit) {
    if (auto made = platform::create_private_directories(path.parent_path()); !made) return made.error();
    SizeLimitedFile file(path, limit);
    file.file_.reset(platform::open_for_append(path));
    if (!file.file_) return platform::last_error();
    file.size_ = file.size_on_disk();
    if (file.size_ >= limit && !file.start_afresh()) return platform::last_error();
    return file;
}

std::uint64_t SizeLimitedFile::size_on_disk() const noexcept {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path_, ec);
    return ec ? 0 : size;
}

bool SizeLimitedFile::start_afresh() noexcept {
    // Delete rather than truncate, so that a reader holding the old file keeps what it had.
    file_.reset();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    file_.reset(platform::open_for_append(path_));
    size_ = 0;
    return file_ != nullptr;
}

void SizeLimitedFile::append(std::string_view record) noexcept {
    // Another writer of the same log (a second start that could not claim the instance) may have
    // started it afresh: our records would go on into its deleted file, and its records past our
    // count of the size.
    if (!file_ || !platform::still_at_path(file_.get(), path_)) file_.reset(platform::open_for_append(path_));
    if (!file_) return;
    size_ = size_on_disk();
    if (size_ > 0 && size_ + record.size() > limit_ && !start_afresh()) return;
    const auto written = std::fwrite(record.data(), 1, record.size(), file_.get());
    std::fflush(file_.get());
    size_ += written;
}

}  // namespace deskview
