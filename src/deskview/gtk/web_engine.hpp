#pragma once
// The engine behind every window: WebKit's web context. Making it is the slowest part of starting
// (the engine sets up its graphics), so it is made on first use, by the first web view, rather
// than when the runtime starts.

#include "deskview/context.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace deskview {

// The application's pages, served under deskview://localhost/ from now on (null: none).
void serve_pages(const PageTable* pages) noexcept;

// The web context for the application's web views, made and set up on the first call.
[[nodiscard]] WebKitWebContext* web_engine();

}  // namespace deskview
