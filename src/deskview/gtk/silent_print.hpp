#pragma once
// Printing a page without a dialog, as the installation's settings say: the printer chosen by the
// page's own paper (its @page size), looked up among the system's printers first, so that one
// that is missing, paused or not taking jobs is said in the user's words before anything is sent.
// Each job is one log record. A printer that failed is a question over the window: 重试, or
// 选择打印机 (the system's dialog, so the page can still be printed elsewhere), or 取消.
// Everything runs through the loop: nothing waits for the printers' list or the job.

#include <functional>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "deskview/print_settings.hpp"

namespace deskview {

// Prints `view`'s page as `settings` say (taking a reference on the view until it is over).
// `done` is called once the print is over: handed to the printer, or failed and the question
// answered (and the dialog's print over, when one was chosen).
void print_silently(WebKitWebView* view, const PrintSettings& settings, std::function<void()> done);

}  // namespace deskview
