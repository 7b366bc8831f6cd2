#pragma once

#include <string>
#include <string_view>

namespace deskview {

// Wraps a facility's page-side members so they appear, read-only, as
// window.__DESKVIEW__.<facility>. `members_js` is a JavaScript object literal that may use
// `invoke(operation, args)`, which calls "<facility>:<operation>".
[[nodiscard]] std::string facility_script(std::string_view facility, std::string_view members_js,
                                          std::string_view extra_js = {});

}  // namespace deskview
