#pragma once
// Printing a page: the system's print dialog over the page's window, in Chinese where the words
// are ours, and the page printed with what the user chose. The dialog is shown and answered
// through the loop: nothing waits for it.

#include <functional>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace deskview {

// Asks over `parent` how to print with `operation` (taking a reference on it until answered),
// then prints; a cancelled dialog prints nothing. `done` is called once the print is over: the
// dialog cancelled or gone with its window, or the page printed (or failed to).
void ask_to_print(WebKitPrintOperation* operation, GtkWindow* parent, std::function<void()> done);

}  // namespace deskview
