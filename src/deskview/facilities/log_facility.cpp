#include "deskview/log_facility.hpp"

#include "deskview/app.hpp"
#include "deskview/facilities/facility_script.hpp"
#include "platform/paths.hpp"

namespace deskview {

namespace {

std::optional<log::Level> level_from(const nlohmann::json& value) {
    // Pages name levels by number (1 trace … 5 error) or by word.
    static constexpr log::Level by_number[] = {log::Level::trace, log::Level::debug, log::Level::info,
                                               log::Level::warn, log::Level::error};
    if (value.is_number_integer()) {
        const auto n = value.get<long long>();
        if (n >= 1 && n <= 5) return by_number[n - 1];
    } else if (value.is_string()) {
        const auto& word = value.get_ref<const std::string&>();
        static constexpr std::pair<std::string_view, log::Level> by_word[] = {
            {"trace", log::Level::trace}, {"debug", log::Level::debug}, {"info", log::Level::info},
            {"warn", log::Level::warn},   {"error", log::Level::error}};
        for (const auto& [name, level] : by_word)
            if (word == name) return level;
    }
    return std::nullopt;
}

class LogFacility final : public Facility {
public:
    explicit LogFacility(LogSettings settings) : settings_(std::move(settings)) {}

    std::string_view name() const noexcept override { return "log"; }

    platform::Result<void, std::string> init(const Context& context) override {
        log::Sinks sinks;
        sinks.level = settings_.level;
        sinks.max_file_size = settings_.max_file_size;
        for (const LogOutput& output : settings_.outputs) {
            if (output.kind == LogOutput::Kind::standard_output) {
                sinks.standard_output = true;
                continue;
            }
            auto folder = platform::app_log_dir(context.identity.identifier);
            if (!folder) return "failed to resolve the application log folder: " + folder.error().message;
            sinks.file = folder.value() / output.file_name.value_or(context.identity.product_name + ".log");
        }
        return log::install(sinks);
    }

    std::string page_script() const override {
        return facility_script("log", R"JS({
    trace: function (message) { return invoke('log', { level: 1, message: String(message), location: location.href }); },
    debug: function (message) { return invoke('log', { level: 2, message: String(message), location: location.href }); },
    info: function (message) { return invoke('log', { level: 3, message: String(message), location: location.href }); },
    warn: function (message) { return invoke('log', { level: 4, message: String(message), location: location.href }); },
    error: function (message) { return invoke('log', { level: 5, message: String(message), location: location.href }); }
  })JS");
    }

    std::optional<CommandReply> call(std::string_view operation, const Invocation& call) override {
        if (operation != "log") return std::nullopt;
        const auto level = level_from(call.arg<nlohmann::json>("level"));
        if (!level) throw ArgumentError("invalid args `level` for command `log:log`: unknown log level");
        const auto message = call.arg<std::string>("message");
        std::string target = "webview";
        if (const auto location = call.optional_arg<std::string>("location"); location && !location->empty())
            target += "::" + *location;
        log::write(*level, target, message);
        return CommandReply(nullptr);
    }

private:
    LogSettings settings_;
};

}  // namespace

std::unique_ptr<Facility> log_facility(LogSettings settings) {
    return std::make_unique<LogFacility>(std::move(settings));
}

}  // namespace deskview
