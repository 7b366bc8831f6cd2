#pragma once

#include <string_view>

namespace deskview {

// Run in a document once it has loaded and its view has the keyboard focus. A document whose
// page focused nothing itself has no focused object a screen reader could announce: only the
// view around it is focused. The body is focused then, without scrolling and without a focus
// ring (a script's focus on an element that is not a text field shows none), through a
// tabindex that goes as soon as the body loses the focus, so the page's own tab order and
// clicks are as they were. A page that focused an element itself keeps it.
inline constexpr std::string_view kFocusDocumentScript = R"js((() => {
    const body = document.body;
    if (!body || (document.activeElement && document.activeElement !== body)) return;
    if (!body.hasAttribute('tabindex')) {
        body.setAttribute('tabindex', '-1');
        body.addEventListener('blur', () => body.removeAttribute('tabindex'), {once: true});
    }
    body.focus({preventScroll: true});
})();)js";

}  // namespace deskview
