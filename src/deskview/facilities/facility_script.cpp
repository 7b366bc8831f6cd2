#include "deskview/facilities/facility_script.hpp"

#include <fmt/format.h>

namespace deskview {

std::string facility_script(std::string_view facility, std::string_view members_js, std::string_view extra_js) {
    return fmt::format(R"JS((function () {{
  'use strict';
  var root = window.__DESKVIEW__;
  if (!root || root.{0}) return;
  function invoke(operation, args) {{ return root.core.invoke('{0}:' + operation, args); }}
  Object.defineProperty(root, '{0}', {{ value: Object.freeze({1}), writable: false, configurable: false }});
  {2}
}})();
)JS",
                       facility, members_js, extra_js);
}

}  // namespace deskview
