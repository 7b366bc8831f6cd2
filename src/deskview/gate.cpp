/*
 * Decides from the command name and the sender alone whether a page message passes. The sender is
 * first classed as local or foreign; denied grants, the free pass for local pages and allowed
 * grants are then tried in that order, and a message that none of them settles is refused.
 */
#include "deskview/gate.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "deskview/local_pages.hpp"

namespace deskview {

bool is_local_page(std::string_view url, std::string_view local_base, const PageTable& pages) {
    return find_local_page(url, local_base, pages) != nullptr;
}

bool is_facility_command(std::string_view command) noexcept { return command.find(':') != std::string_view::npos; }

std::string acl_refusal(std::string_view command) { return fmt::format("Command {} not allowed by ACL", command); }

// An empty window list admits every window, but an empty origin list matches nothing, since any_of
// over no elements is false.
bool CommandGate::matches(const GrantEntry& entry, std::string_view command, const Sender& sender,
                          bool local) const {
    if (entry.command != command) return false;
    if (!entry.windows.empty() &&
        std::find(entry.windows.begin(), entry.windows.end(), sender.window_label) == entry.windows.end())
        return false;
    return std::any_of(entry.origins.begin(), entry.origins.end(), [&](const PageOrigin& origin) {
        // The two kinds of origin never overlap: even the pattern "*" leaves a local page
        // unmatched, so covering both takes two origins.
        return origin.kind == PageOrigin::Kind::local ? local
                                                      : !local && glob_match(origin.pattern, sender.origin_url);
    });
}

std::optional<std::string> CommandGate::check(std::string_view command, const Sender& sender) const {
    const bool local = is_local_page(sender.origin_url, local_base_, pages_);
    const auto hit = [&](const std::vector<GrantEntry>& entries) {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const GrantEntry& e) { return matches(e, command, sender, local); });
    };
    // Denials come first so that they override both the local pass and any allowed entry.
    if (hit(grant_.denied)) return acl_refusal(command);
    // The application's own commands carry no permissions of their own: a local page may call
    // them all, a foreign page none of them unless a grant names it.
    if (local && !is_facility_command(command)) return std::nullopt;
    if (hit(grant_.allowed)) return std::nullopt;
    return acl_refusal(command);
}

}  // namespace deskview
