#include "deskview/download_file.hpp"

#include <fmt/format.h>

#include <system_error>

#include "platform/paths.hpp"

namespace deskview {

namespace {

constexpr std::string_view kFallbackName = "下载";

bool is_space(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool path_taken(const std::filesystem::path& path) {
    std::error_code error;
    // symlink_status: a link counts as taken even when what it points at is gone.
    const auto status = std::filesystem::symlink_status(path, error);
    // Unknown (no permission to look): treated as taken, never as free.
    if (error) return error != std::errc::no_such_file_or_directory;
    return status.type() != std::filesystem::file_type::not_found;
}

std::string download_file_name(std::string_view suggested) {
    const auto slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
    std::string name;
    name.reserve(suggested.size());
    for (const char c : suggested) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) continue;
        name.push_back(c);
    }
    const auto first = name.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string(kFallbackName);
    std::size_t last = name.size();
    while (last > first && is_space(name[last - 1])) --last;
    name = name.substr(first, last - first);
    if (name == "." || name == "..") return std::string(kFallbackName);
    return name;
}

std::string free_file_name(const std::filesystem::path& folder, std::string_view name) {
    const std::string whole(name);
    if (!path_taken(folder / platform::utf8_path(whole))) return whole;
    const auto dot = name.rfind('.');
    const bool has_extension = dot != std::string_view::npos && dot != 0;
    const std::string_view stem = has_extension ? name.substr(0, dot) : name;
    const std::string_view extension = has_extension ? name.substr(dot) : std::string_view{};
    for (unsigned n = 2;; ++n) {
        std::string candidate = fmt::format("{} ({}){}", stem, n, extension);
        if (!path_taken(folder / platform::utf8_path(candidate))) return candidate;
    }
}

std::string replace_question(std::string_view name) { return fmt::format("文件“{}”已存在。要替换它吗？", name); }

}  // namespace deskview
