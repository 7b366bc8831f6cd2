/*
 * Words the errors for absent or mistyped command arguments; they are returned, not thrown, and
 * Bridge::handle() answers a thrown one with its text.
 */
#include "deskview/command.hpp"

#include <fmt/format.h>

namespace deskview {

ArgumentError Invocation::missing(std::string_view key) const {
    return ArgumentError(
        fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, name_, name_, key));
}

ArgumentError Invocation::wrong_type(std::string_view key, std::string_view detail) const {
    return ArgumentError(fmt::format("invalid args `{}` for command `{}`: {}", key, name_, detail));
}

}  // namespace deskview
