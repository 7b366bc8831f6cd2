#include "record.hpp"

#include <cerrno>
#include <cstring>

namespace demo {

Outcome<Recorder> Recorder::open(const std::filesystem::path& path) {
    // "e": close on exec, so nothing we might start inherits the file.
    std::FILE* file = std::fopen(path.c_str(), "ae");
    if (file == nullptr) {
        return Problem{"无法打开记录文件 " + path.string() + ": " + std::strerror(errno)};
    }
    Recorder recorder;
    recorder.file_.reset(file);
    return recorder;
}

void Recorder::write(const nlohmann::json& event) {
    if (!file_) return;
    const std::string line = to_json_text(event) + '\n';
    const std::lock_guard lock(*mutex_);
    std::fwrite(line.data(), 1, line.size(), file_.get());
    std::fflush(file_.get());
}

std::string to_json_text(const nlohmann::json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace demo
