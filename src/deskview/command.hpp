#pragma once
// Page commands: what a handler receives and answers.

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace deskview {

class App;

// A command's own failure, answered to the page as its error value.
struct CommandError {
    nlohmann::ordered_json value;
};
// Results keep their members in the order the command built them.
using CommandReply = platform::Result<nlohmann::ordered_json, CommandError>;

// A call whose arguments do not fit the command; the bridge answers it with its own message.
class ArgumentError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Invocation {
public:
    Invocation(App& app, std::string_view name, const nlohmann::json& args) noexcept
        : app_(app), name_(name), args_(args) {}

    [[nodiscard]] App& app() const noexcept { return app_; }
    [[nodiscard]] std::string_view name() const noexcept { return name_; }

    // The named argument, or ArgumentError when it is missing or of another JSON type.
    template <class T>
    [[nodiscard]] T arg(std::string_view key) const {
        const auto it = args_.find(key);
        if (it == args_.end()) throw missing(key);
        try {
            return it->template get<T>();
        } catch (const nlohmann::json::exception& e) {
            throw wrong_type(key, e.what());
        }
    }

    // The named argument, or nothing when it is missing or null.
    template <class T>
    [[nodiscard]] std::optional<T> optional_arg(std::string_view key) const {
        const auto it = args_.find(key);
        if (it == args_.end() || it->is_null()) return std::nullopt;
        return arg<T>(key);
    }

private:
    [[nodiscard]] ArgumentError missing(std::string_view key) const;
    [[nodiscard]] ArgumentError wrong_type(std::string_view key, std::string_view detail) const;

    App& app_;
    std::string_view name_;
    const nlohmann::json& args_;
};

// The application's one command handler: answers the commands it knows and returns nothing for
// every other name, which the bridge then reports as not found.
using CommandHandler = std::function<std::optional<CommandReply>(const Invocation&)>;

}  // namespace deskview
