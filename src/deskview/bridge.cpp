/*
 * Turns a page's JSON text into a command call and the call's result back into JSON text. handle()
 * decodes, asks the gate, and only then dispatches; a refusal at either step leaves through the
 * same encoding as a command's own error. refuse_message() shares the decoding and encoding but
 * never dispatches.
 */
#include "deskview/bridge.hpp"

#include <fmt/format.h>

#include "deskview/facility.hpp"
#include "deskview/log.hpp"

namespace deskview {

namespace {

using nlohmann::json;

std::string encode(const CommandReply& reply) {
    nlohmann::ordered_json answer;
    answer["ok"] = reply.ok();
    if (reply.ok())
        answer["value"] = reply.value();
    else
        answer["error"] = reply.error().value;
    // Invalid UTF-8 coming back from a command must not turn into an exception here.
    return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

CommandReply failure(std::string message) { return CommandError{std::move(message)}; }

}  // namespace

std::optional<PageMessage> decode_message(std::string_view raw) noexcept {
    // Exactly 1048576 bytes still pass; one more is refused before the parser spends anything on
    // it.
    if (raw.size() > kMaxMessageBytes) return std::nullopt;
    // With exceptions off, malformed text gives a discarded value, which is no object, so the next
    // check refuses it too.
    json message = json::parse(raw, nullptr, /*allow_exceptions=*/false);
    if (!message.is_object()) return std::nullopt;
    const auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return std::nullopt;
    PageMessage decoded{cmd->get<std::string>(), json::object()};
    // Absent and null args both leave the empty object set above; an array, string or number
    // refuses the whole message.
    if (const auto args = message.find("args"); args != message.end()) {
        if (args->is_object())
            decoded.args = std::move(*args);
        else if (!args->is_null())
            return std::nullopt;
    }
    if (decoded.command.empty()) return std::nullopt;
    return decoded;
}

CommandReply Bridge::dispatch(App& app, const PageMessage& message) const {
    const std::string_view name = message.command;
    const Invocation call(app, name, message.args);
    if (is_facility_command(name)) {
        // The first colon splits: "a:b:c" asks facility "a" for "b:c".
        const auto colon = name.find(':');
        const auto facility_name = name.substr(0, colon);
        for (Facility* facility : facilities_) {
            if (facility->name() != facility_name) continue;
            // An empty reply lets the search go on and end in "not found"; the application's
            // handler is not tried for facility commands.
            if (auto reply = facility->call(name.substr(colon + 1), call)) return std::move(*reply);
        }
    } else if (handler_) {
        if (auto reply = handler_(call)) return std::move(*reply);
    }
    return failure(fmt::format("command {} not found", name));
}

std::string refuse_message(std::string_view raw) noexcept {
    try {
        const auto message = decode_message(raw);
        return encode(failure(message ? acl_refusal(message->command) : "invalid page message"));
    } catch (...) {
    }
    return R"({"ok":false,"error":"command failed"})";
}

std::string Bridge::handle(App& app, const Sender& sender, std::string_view raw) const noexcept {
    try {
        const auto message = decode_message(raw);
        if (!message) return encode(failure("invalid page message"));
        if (auto refusal = gate_.check(message->command, sender)) return encode(failure(std::move(*refusal)));
        return encode(dispatch(app, *message));
    } catch (const ArgumentError& e) {
        return encode(failure(e.what()));
    } catch (const std::exception& e) {
        // Logging and formatting may throw as well; the inner try lets that fall through to the
        // fixed text below, since leaving a noexcept function by exception ends the program.
        try {
            log::error(log::kTarget, "page command failed: {}", e.what());
            return encode(failure(fmt::format("command failed: {}", e.what())));
        } catch (...) {
        }
    } catch (...) {
    }
    return R"({"ok":false,"error":"command failed"})";
}

}  // namespace deskview
