#pragma once
// Where a download is offered to be saved: a file name that stays inside the folder it is saved
// in, and that names no file there yet.

#include <filesystem>
#include <string>
#include <string_view>

namespace deskview {

// The name a page or server suggested, made a plain file name: only what follows its last '/' or
// '\', without control characters and surrounding spaces; "下载" when nothing usable is left
// (empty, "." or ".."). Other characters, Chinese ones included, are kept as they are.
[[nodiscard]] std::string download_file_name(std::string_view suggested);

// Whether `path` names anything, a dangling link included; a path that cannot be looked at counts
// as taken.
[[nodiscard]] bool path_taken(const std::filesystem::path& path);

// The first of `name`, "stem (2).ext", "stem (3).ext", ... that names nothing in `folder` (not even
// a dangling link), so that proposing it can never lead to an existing file being replaced.
// The extension is what follows the last '.', unless that dot begins the name.
[[nodiscard]] std::string free_file_name(const std::filesystem::path& folder, std::string_view name);

// The question asked before the file `name` (UTF-8) is replaced by a download, the same on every
// runtime.
[[nodiscard]] std::string replace_question(std::string_view name);

}  // namespace deskview
