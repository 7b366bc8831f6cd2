#include "deskview/placement_file.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>

namespace deskview {

namespace {

using nlohmann::json;

constexpr std::string_view kFormat = "deskview-window-placement";
constexpr std::int64_t kVersion = 1;

// Far beyond any desktop, well inside every integer type on the way: a value out of these is not
// something a window system reported.
constexpr std::int64_t kCoordinateLimit = 1'000'000;
constexpr std::int64_t kSizeLimit = 100'000;
constexpr std::size_t kMaxWindows = 32;
constexpr std::size_t kMaxLabel = 128;
constexpr std::size_t kMaxMonitorName = 256;

json rect_json(const Rect& rect) {
    return json{{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}};
}

// Exactly these keys, no more and no fewer.
bool has_exactly(const json& object, std::initializer_list<std::string_view> keys) {
    if (!object.is_object() || object.size() != keys.size()) return false;
    for (const std::string_view key : keys)
        if (!object.contains(key)) return false;
    return true;
}

std::optional<std::int32_t> integer(const json& value, std::int64_t low, std::int64_t high) {
    if (value.is_number_unsigned()) {
        // Non-negative numbers are read as unsigned: the low bound applies to them as well.
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(high) || static_cast<std::int64_t>(number) < low) return std::nullopt;
        return static_cast<std::int32_t>(number);
    }
    if (!value.is_number_integer()) return std::nullopt;
    const auto number = value.get<std::int64_t>();
    if (number < low || number > high) return std::nullopt;
    return static_cast<std::int32_t>(number);
}

// x, y, width and height of `object` (which may have other keys, checked by the caller).
std::optional<Rect> rect_of(const json& object) {
    const auto x = integer(object["x"], -kCoordinateLimit, kCoordinateLimit);
    const auto y = integer(object["y"], -kCoordinateLimit, kCoordinateLimit);
    const auto width = integer(object["width"], 1, kSizeLimit);
    const auto height = integer(object["height"], 1, kSizeLimit);
    if (!x || !y || !width || !height) return std::nullopt;
    return Rect{*x, *y, *width, *height};
}

std::optional<WindowPlacement> placement_of(const json& entry) {
    if (!has_exactly(entry, {"x", "y", "width", "height", "maximized", "monitor"})) return std::nullopt;
    const json& monitor = entry["monitor"];
    if (!has_exactly(monitor, {"name", "x", "y", "width", "height"})) return std::nullopt;
    const json& name = monitor["name"];
    if (!entry["maximized"].is_boolean() || !name.is_string() || name.get_ref<const std::string&>().size() > kMaxMonitorName)
        return std::nullopt;
    const auto normal = rect_of(entry);
    const auto bounds = rect_of(monitor);
    if (!normal || !bounds) return std::nullopt;
    return WindowPlacement{*normal, entry["maximized"].get<bool>(), MonitorId{name.get<std::string>(), *bounds}};
}

}  // namespace

std::string placement_file_text(const Placements& placements) {
    json windows = json::object();
    for (const auto& [label, placement] : placements) {
        json entry = rect_json(placement.normal);
        entry["maximized"] = placement.maximized;
        json monitor = rect_json(placement.monitor.bounds);
        monitor["name"] = placement.monitor.name;
        entry["monitor"] = std::move(monitor);
        windows[label] = std::move(entry);
    }
    const json document{{"format", kFormat}, {"version", kVersion}, {"windows", std::move(windows)}};
    // Replacing what cannot be encoded keeps a monitor's odd name from failing the whole save.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

platform::Result<Placements, std::string> parse_placement_file(std::string_view text) {
    if (text.size() > kPlacementFileLimit) return std::string("the file is too large");
    const json document = json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded()) return std::string("not valid JSON (damaged or cut short)");
    if (!has_exactly(document, {"format", "version", "windows"}) || document["format"] != kFormat)
        return std::string("not a window placement file");
    if (integer(document["version"], 0, kCoordinateLimit) != kVersion) return std::string("a version this program does not read");
    const json& windows = document["windows"];
    if (!windows.is_object() || windows.size() > kMaxWindows) return std::string("the windows are not a list of placements");
    Placements placements;
    for (const auto& [label, entry] : windows.items()) {
        if (label.empty() || label.size() > kMaxLabel) return std::string("a window label out of range");
        auto placement = placement_of(entry);
        // The label itself stays out of the message: the file's text never reaches the log.
        if (!placement) return std::string("a window's placement is damaged or out of range");
        placements.emplace(label, std::move(*placement));
    }
    return placements;
}

}  // namespace deskview
