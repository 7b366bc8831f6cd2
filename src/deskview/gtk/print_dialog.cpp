#include "deskview/gtk/print_dialog.hpp"

#include <gtk/gtkunixprint.h>

#include "deskview/log.hpp"

namespace deskview {

namespace {

void relabel(GtkDialog* dialog, gint response, const char* label) {
    if (GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response)) {
        gtk_button_set_label(GTK_BUTTON(button), label);
    }
}

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer) {
    log::error(log::kTarget, "打印失败: {}", error != nullptr ? error->message : "未知错误");
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* operation = static_cast<WebKitPrintOperation*>(data);
    if (response == GTK_RESPONSE_OK) {
        auto* chooser = GTK_PRINT_UNIX_DIALOG(dialog);
        GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(chooser);
        if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(chooser))
            gtk_print_settings_set_printer(settings, gtk_printer_get_name(printer));
        webkit_print_operation_set_print_settings(operation, settings);
        webkit_print_operation_set_page_setup(operation, gtk_print_unix_dialog_get_page_setup(chooser));
        g_object_unref(settings);
        g_signal_connect(operation, "failed", G_CALLBACK(on_print_failed), nullptr);
        // Printing goes on after the dialog: the operation stays until it has finished (which
        // also comes after a failure).
        g_object_ref(operation);
        g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* done, gpointer) {
                             g_signal_handlers_disconnect_by_func(done, reinterpret_cast<gpointer>(on_print_failed),
                                                                  nullptr);
                             g_object_unref(done);
                         }),
                         nullptr);
        // Prints with those settings, without a dialog of the engine's own.
        webkit_print_operation_print(operation);
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

void ask_to_print(WebKitPrintOperation* operation, GtkWindow* parent) {
    GtkWidget* dialog = gtk_print_unix_dialog_new("打印", parent);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_print_unix_dialog_set_embed_page_setup(GTK_PRINT_UNIX_DIALOG(dialog), TRUE);
    relabel(GTK_DIALOG(dialog), GTK_RESPONSE_OK, "打印");
    relabel(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL, "取消");
    // The reference goes with the dialog, however that goes (answered, or with its window).
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), g_object_ref(operation),
                          [](gpointer data, GClosure*) { g_object_unref(data); }, static_cast<GConnectFlags>(0));
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace deskview
