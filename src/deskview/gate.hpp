#pragma once
// Which page may call which command. Everything not admitted is refused: the gate fails closed.

#include <optional>
#include <string>
#include <string_view>

#include "deskview/context.hpp"
#include "deskview/glob.hpp"

namespace deskview {

// Who sent a page message: the window, and the address of the document it came from.
struct Sender {
    std::string window_label;
    std::string origin_url;
};

// A page is local only when the framework itself serves it: an address under the runtime's base of
// local pages that names a page of the table. Everything else, about:blank included, is foreign.
[[nodiscard]] bool is_local_page(std::string_view url, std::string_view local_base, const PageTable& pages);

// Facility operations are "<facility>:<operation>"; the application's own commands have no prefix.
[[nodiscard]] bool is_facility_command(std::string_view command) noexcept;

[[nodiscard]] std::string acl_refusal(std::string_view command);

class CommandGate {
public:
    // `local_base` is where the runtime serves the page table (Runtime::local_page_base()).
    CommandGate(const PermissionGrant& grant, const PageTable& pages, std::string_view local_base)
        : grant_(grant), pages_(pages), local_base_(local_base) {}

    // Nothing when the message may pass, otherwise the refusal to answer the page with. Depends
    // only on the command name and the sender, never on the arguments.
    [[nodiscard]] std::optional<std::string> check(std::string_view command, const Sender& sender) const;

private:
    [[nodiscard]] bool matches(const GrantEntry& entry, std::string_view command, const Sender& sender,
                               bool local) const;

    const PermissionGrant& grant_;
    const PageTable& pages_;
    std::string local_base_;
};

}  // namespace deskview
