#pragma once
// The record file (DEMO_BACKEND_RECORD): what happened to this back-end, one JSON object per line,
// for end-to-end tests to read while the back-end still runs.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "problem.hpp"

namespace demo {

// Owns the open record file; destroying it closes the file. A default-made Recorder records
// nothing, so callers need not ask whether recording is on.
class Recorder {
public:
    Recorder() = default;

    // Opens `path` for appending (created if missing): several back-ends, and their tests, may
    // share one file, and nothing written before may be lost.
    [[nodiscard]] static Outcome<Recorder> open(const std::filesystem::path& path);

    // Appends `event` as one line and flushes it, so a reader sees it even if we are killed next.
    // Safe to call from several threads.
    void write(const nlohmann::json& event);

private:
    struct Closer {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
    std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
};

// JSON text that never throws: bytes that are not UTF-8 (a header, a path) become U+FFFD instead of
// ending the server.
[[nodiscard]] std::string to_json_text(const nlohmann::json& value, int indent = -1);

}  // namespace demo
