#pragma once
// The page-to-native command bridge: decodes a page message, puts it through the gate, runs the
// facility operation or the application's command, and encodes the answer.
//
// Wire format, page to native: a JSON text {"cmd": string, "args": object (optional)}.
// Native to page: {"ok": true, "value": <result>} or {"ok": false, "error": <error value>}.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deskview/command.hpp"
#include "deskview/gate.hpp"

namespace deskview {

class Facility;

struct PageMessage {
    std::string command;
    nlohmann::json args;  // always an object
};

// Larger messages are refused unread.
inline constexpr std::size_t kMaxMessageBytes = 1 << 20;

// Nothing for a message that is not of the wire format; never throws.
[[nodiscard]] std::optional<PageMessage> decode_message(std::string_view raw) noexcept;

// The answer to a message from a sender that may use no command at all (a sub-frame of a page):
// the gate's refusal whatever the command and the grant; the message reaches no handler.
[[nodiscard]] std::string refuse_message(std::string_view raw) noexcept;

class Bridge {
public:
    Bridge(CommandGate gate, std::vector<Facility*> facilities, CommandHandler handler)
        : gate_(gate), facilities_(std::move(facilities)), handler_(std::move(handler)) {}

    // Answers one page message. Exceptions stop here: a command that throws answers an error.
    [[nodiscard]] std::string handle(App& app, const Sender& sender, std::string_view raw) const noexcept;

private:
    [[nodiscard]] CommandReply dispatch(App& app, const PageMessage& message) const;

    CommandGate gate_;
    std::vector<Facility*> facilities_;
    CommandHandler handler_;
};

}  // namespace deskview
