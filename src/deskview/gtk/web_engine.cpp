#include "deskview/gtk/web_engine.hpp"

#include <webkit2/webkit2.h>

#include <mutex>

#include "deskview/local_pages.hpp"

namespace deskview {

namespace {

// The table of the application being run. The scheme handler is registered once per process on
// the default web context, so it reads the table through this rather than keeping the first one.
const PageTable* served_pages = nullptr;

// Serves the application's own pages under deskview://localhost/ from the compiled-in table;
// anything else under the scheme does not exist.
void serve_local_page(WebKitURISchemeRequest* request, gpointer) {
    static const PageTable no_pages;
    const PageTable* pages = served_pages != nullptr ? served_pages : &no_pages;
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    const PageFile* page = find_local_page(uri, kLocalPageBase, *pages);
    if (page == nullptr) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page: %s", uri);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(page->content.data(),
                                                               static_cast<gssize>(page->content.size()), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page->content.size()),
                                     page->mime_type.c_str());
    g_object_unref(stream);
}

}  // namespace

void serve_pages(const PageTable* pages) noexcept { served_pages = pages; }

WebKitWebContext* web_engine() {
    WebKitWebContext* context = webkit_web_context_get_default();
    // A scheme can be registered only once per web context, and the default one lives as long as
    // the process.
    static std::once_flag once;
    std::call_once(once, [context] {
        webkit_web_context_register_uri_scheme(context, "deskview", serve_local_page, nullptr, nullptr);
    });
    return context;
}

}  // namespace deskview
