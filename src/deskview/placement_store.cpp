/*
 * Holds the placements in memory between reading and writing: load replaces the map, find copies
 * an entry out of it, and save changes one entry and writes the whole map back. Load has to come
 * before the first save, or the file is rewritten without the other windows' entries.
 */
#include "deskview/placement_store.hpp"

#include "deskview/log.hpp"
#include "platform/file.hpp"
#include "platform/paths.hpp"

namespace deskview {

using platform::path_utf8;

void PlacementStore::load() {
    placements_.clear();
    auto text = platform::read_small_file(file_, kPlacementFileLimit);
    if (!text) {
        log::warn(log::kTarget, "窗口位置文件无法读取，窗口按默认位置打开: {} ({})", path_utf8(file_), text.error().message);
        return;
    }
    if (!text.value()) return;
    auto parsed = parse_placement_file(*text.value());
    if (!parsed) {
        log::warn(log::kTarget, "窗口位置文件已损坏或不是本程序的，已忽略，窗口按默认位置打开: {} ({})", path_utf8(file_),
                  parsed.error());
        return;
    }
    placements_ = std::move(parsed.value());
}

std::optional<WindowPlacement> PlacementStore::find(const std::string& label) const {
    const auto found = placements_.find(label);
    if (found == placements_.end()) return std::nullopt;
    return found->second;
}

void PlacementStore::save(const std::string& label, const WindowPlacement& placement) {
    // The map changes before the write is tried, so after a failed write find still returns the
    // new placement and the next save includes it.
    placements_[label] = placement;
    auto written = platform::create_private_directories(file_.parent_path());
    if (written) written = platform::replace_file(file_, placement_file_text(placements_));
    if (!written) log::warn(log::kTarget, "窗口位置无法保存: {} ({})", path_utf8(file_), written.error().message);
}

}  // namespace deskview
