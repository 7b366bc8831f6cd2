#pragma once
// An append-only text file that never grows past a byte limit: when a record would take it past
// the limit, the file is deleted and a fresh one begun with that record. A single record longer
// than the limit is still written whole, into a fresh file.
//
// Several writers may share the file: the size is the file's own, and a writer whose file was
// deleted or replaced by another writer opens the one now at the path before it writes.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/result.hpp"

namespace deskview {

class SizeLimitedFile {
public:
    // Creates the folder with its missing parents and opens the file for appending, creating it
    // if missing. A file that already holds `limit` bytes or more is replaced by an empty one.
    [[nodiscard]] static platform::Result<SizeLimitedFile> open(const std::filesystem::path& path,
                                                                std::uint64_t limit);

    // Appends `record` (the caller includes its line feed) and flushes it; a file that another
    // writer started afresh is reopened first. Write failures are
    // not reported: a log must never take the program down.
    void append(std::string_view record) noexcept;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    [[nodiscard]] std::uint64_t size() const noexcept { return size_; }

private:
    struct Closer {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };
    SizeLimitedFile(std::filesystem::path path, std::uint64_t limit) : path_(std::move(path)), limit_(limit) {}
    [[nodiscard]] bool start_afresh() noexcept;
    [[nodiscard]] std::uint64_t size_on_disk() const noexcept;

    std::filesystem::path path_;
    std::uint64_t limit_;
    std::uint64_t size_ = 0;
    std::unique_ptr<std::FILE, Closer> file_;
};

}  // namespace deskview
