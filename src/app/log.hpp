#pragma once
// Every record of the shell's own code goes to the target "app_lib".

#include "deskview/log.hpp"

namespace app_lib::log {

inline constexpr std::string_view kTarget = "app_lib";

template <class... Args>
void info(fmt::format_string<Args...> format, Args&&... args) {
    deskview::log::info(kTarget, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(fmt::format_string<Args...> format, Args&&... args) {
    deskview::log::warn(kTarget, format, std::forward<Args>(args)...);
}
template <class... Args>
void error(fmt::format_string<Args...> format, Args&&... args) {
    deskview::log::error(kTarget, format, std::forward<Args>(args)...);
}

}  // namespace app_lib::log
