/*
 * Keeps a log of JSON events in an append-only file: open yields either an owner of the file or a
 * Problem, and write adds one line per event through to_json_text.
 */
#include "record.hpp"

#include <cerrno>
#include <cstring>

#include "os.hpp"

namespace demo {

Outcome<Recorder> Recorder::open(const std::filesystem::path& path) {
    // Not inherited, so nothing we might start holds the file.
    std::FILE* file = open_for_append(path);
    if (file == nullptr) {
        return Problem{"无法打开记录文件 " + path.string() + ": " + std::strerror(errno)};
    }
    Recorder recorder;
    recorder.file_.reset(file);
    return recorder;
}

void Recorder::write(const nlohmann::json& event) {
    if (!file_) return;
    // Built before the lock is taken, so threads wait for each other only during the file write.
    // The default indent of -1 keeps the JSON free of line breaks.
    const std::string line = to_json_text(event) + '\n';
    const std::lock_guard lock(*mutex_);
    std::fwrite(line.data(), 1, line.size(), file_.get());
    std::fflush(file_.get());
}

std::string to_json_text(const nlohmann::json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace demo
