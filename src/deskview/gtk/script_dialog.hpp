#pragma once
// A page's alert, confirm, prompt and leave-page question, asked with a dialog of our own: titled
// with the application's name (never the page's address), its buttons in Chinese, modal to the
// page's window. Nothing waits for the answer: it goes to the page when the user gives it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace deskview {

// Shows `dialog` over `parent` and answers it once the user has (a closed or destroyed dialog
// counts as cancelled). Takes a reference on `dialog` until then.
void ask_script_dialog(GtkWindow* parent, const std::string& title, WebKitScriptDialog* dialog);

}  // namespace deskview
