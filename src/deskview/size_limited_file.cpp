#include "deskview/size_limited_file.hpp"

#include "platform/file.hpp"

#include <cerrno>
#include <system_error>

namespace deskview {

namespace {

platform::Error error_from(const std::error_code& code) { return {code.value(), code.message()}; }

}  // namespace

platform::Result<SizeLimitedFile> SizeLimitedFile::open(const std::filesystem::path& path, std::uint64_t limit) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return error_from(ec);

    SizeLimitedFile file(path, limit);
    file.file_.reset(platform::open_for_append(path));
    if (!file.file_) return platform::last_error();

    const auto existing = std::filesystem::file_size(path, ec);
    file.size_ = ec ? 0 : existing;
    if (file.size_ >= limit && !file.start_afresh()) return platform::last_error();
    return file;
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
    if (size_ > 0 && size_ + record.size() > limit_ && !start_afresh()) return;
    if (!file_) return;
    const auto written = std::fwrite(record.data(), 1, record.size(), file_.get());
    std::fflush(file_.get());
    size_ += written;
}

}  // namespace deskview
