#include "deskview/log.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "deskview/log_facility.hpp"
#include "deskview/size_limited_file.hpp"

namespace deskview::log {

namespace {

spdlog::level::level_enum to_spdlog(Level level) noexcept {
    switch (level) {
        case Level::trace: return spdlog::level::trace;
        case Level::debug: return spdlog::level::debug;
        case Level::info: return spdlog::level::info;
        case Level::warn: return spdlog::level::warn;
        case Level::error: return spdlog::level::err;
    }
    return spdlog::level::err;
}

std::string_view level_name(spdlog::level::level_enum level) noexcept {
    switch (level) {
        case spdlog::level::trace: return "TRACE";
        case spdlog::level::debug: return "DEBUG";
        case spdlog::level::info: return "INFO";
        case spdlog::level::warn: return "WARN";
        default: return "ERROR";
    }
}

// spdlog spells its levels "warning" and "error" in lower case; the log wants WARN and ERROR.
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const auto name = level_name(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }
    [[nodiscard]] std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelFlag>();
    }
};

// "[2025-01-31][08:05:09][INFO][app_lib] message\n", always in UTC, a bare line feed everywhere.
std::unique_ptr<spdlog::formatter> record_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
    formatter->add_flag<LevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%*][%n] %v");
    return formatter;
}

// spdlog's rotating sink starts afresh on open whenever the file is not empty; ours keeps the
// earlier runs' records until the limit is reached, so it gets a sink of its own.
class SizeLimitedSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit SizeLimitedSink(SizeLimitedFile file) : file_(std::move(file)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t record;
        formatter_->format(msg, record);
        file_.append({record.data(), record.size()});
    }
    void flush_() override {}

private:
    SizeLimitedFile file_;
};

// A record is one line, whatever its message holds: a line break inside it (a GLib warning of
// two lines, a page's log:log text) is written as "\n" or "\r", so it can neither be cut in two
// nor pass for a record of its own.
std::string one_line(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (const char c : text) {
        if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else {
            line += c;
        }
    }
    return line;
}

struct Logger {
    std::vector<spdlog::sink_ptr> sinks;
    spdlog::level::level_enum level;
};

std::shared_mutex installed_mutex;
std::shared_ptr<Logger> installed;

std::shared_ptr<Logger> current() noexcept {
    std::shared_lock lock(installed_mutex);
    return installed;
}

}  // namespace

platform::Result<void, std::string> install(const Sinks& settings) {
    auto logger = std::make_shared<Logger>();
    logger->level = to_spdlog(settings.level);
    if (settings.standard_output) logger->sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    if (settings.file) {
        auto file = SizeLimitedFile::open(*settings.file, settings.max_file_size);
        if (!file)
            return fmt::format("failed to open the log file {}: {}", settings.file->string(), file.error().message);
        logger->sinks.push_back(std::make_shared<SizeLimitedSink>(std::move(file).value()));
    }
    for (auto& sink : logger->sinks) sink->set_formatter(record_formatter());

    std::unique_lock lock(installed_mutex);
    installed = std::move(logger);
    return {};
}

void uninstall() noexcept {
    std::unique_lock lock(installed_mutex);
    installed.reset();
}

bool enabled(Level level) noexcept {
    const auto logger = current();
    return logger && to_spdlog(level) >= logger->level;
}

void write(Level level, std::string_view target, std::string_view message) noexcept {
    try {
        const auto logger = current();
        if (!logger || to_spdlog(level) < logger->level) return;
        // The target travels in the record itself. Nothing is kept per target: pages choose
        // targets of their own (log:log), and whatever they send must not make the logger grow.
        const std::string safe_target = one_line(target);
        const std::string safe_message = one_line(message);
        const spdlog::details::log_msg record(spdlog::source_loc{}, safe_target, to_spdlog(level), safe_message);
        for (const auto& sink : logger->sinks) {
            sink->log(record);
            sink->flush();
        }
    } catch (...) {
        // A record that cannot be written is dropped; logging never takes the program down.
    }
}

std::string format_record(Level level, std::string_view target, std::string_view message,
                          std::chrono::system_clock::time_point when) {
    const std::string safe_target = one_line(target);
    const std::string safe_message = one_line(message);
    spdlog::details::log_msg msg(spdlog::source_loc{}, safe_target, to_spdlog(level), safe_message);
    msg.time = when;
    spdlog::memory_buf_t record;
    record_formatter()->format(msg, record);
    return {record.data(), record.size()};
}

}  // namespace deskview::log
