#include "deskview/bridge_script.hpp"

#include <fmt/format.h>

namespace deskview {

std::string bridge_script(std::string_view transport) {
    // The interface is defined non-writable so a page script cannot swap it for its own; the
    // facility scripts that follow add their own members to it.
    return fmt::format(R"JS((function () {{
  'use strict';
  if (window.__DESKVIEW__) return;
  var send = {};
  function invoke(cmd, args) {{
    return new Promise(function (resolve, reject) {{
      if (!send) {{ reject('deskview bridge unavailable'); return; }}
      var message;
      try {{
        message = JSON.stringify({{ cmd: String(cmd), args: args === undefined ? {{}} : args }});
      }} catch (e) {{
        reject(String(e)); return;
      }}
      send(message).then(function (text) {{
        var reply = JSON.parse(text);
        if (reply.ok) resolve(reply.value); else reject(reply.error);
      }}, function (e) {{ reject(String(e)); }});
    }});
  }}
  Object.defineProperty(window, '__DESKVIEW__', {{
    value: {{ core: Object.freeze({{ invoke: invoke }}) }},
    writable: false, configurable: false, enumerable: false
  }});
}})();
)JS",
                       transport);
}

}  // namespace deskview
