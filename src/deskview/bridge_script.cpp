#include "deskview/bridge_script.hpp"

namespace deskview {

std::string bridge_script() {
    // The engine's message channel answers each postMessage with a Promise of our reply text.
    // The interface is defined non-writable so a page script cannot swap it for its own; the
    // facility scripts that follow add their own members to it.
    return R"JS((function () {
  'use strict';
  if (window.__DESKVIEW__) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.deskview;
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      if (!channel) { reject('deskview bridge unavailable'); return; }
      var message;
      try {
        message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (e) {
        reject(String(e)); return;
      }
      channel.postMessage(message).then(function (text) {
        var reply = JSON.parse(text);
        if (reply.ok) resolve(reply.value); else reject(reply.error);
      }, function (e) { reject(String(e)); });
    });
  }
  Object.defineProperty(window, '__DESKVIEW__', {
    value: { core: Object.freeze({ invoke: invoke }) },
    writable: false, configurable: false, enumerable: false
  });
})();
)JS";
}

}  // namespace deskview
