#pragma once
// The windows' placements on disk: read once when the windows are made, written whenever a window
// closes. Nothing here is ever fatal: a file that cannot be read is a first start, a file that
// cannot be written a warning.

#include <filesystem>
#include <optional>
#include <string>

#include "deskview/placement_file.hpp"

namespace deskview {

// The placement file's name in the application's local folder (next to its logs).
inline constexpr std::string_view kPlacementFileName = "window-placement.json";

class PlacementStore {
public:
    explicit PlacementStore(std::filesystem::path file) : file_(std::move(file)) {}

    // Reads the file. A missing one holds nothing; one that is damaged, cut short, another
    // program's or of another version holds nothing either and is reported by one warning in the
    // log. Its entries are left to be replaced by the next save.
    void load();

    [[nodiscard]] std::optional<WindowPlacement> find(const std::string& label) const;

    // Records `placement` for the window `label` and writes the file at once, atomically, with
    // the other windows' entries as they were read. A failure is a warning in the log.
    void save(const std::string& label, const WindowPlacement& placement);

    [[nodiscard]] const std::filesystem::path& file() const noexcept { return file_; }

private:
    std::filesystem::path file_;
    Placements placements_;
};

}  // namespace deskview
