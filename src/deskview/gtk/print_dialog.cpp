#include "deskview/gtk/print_dialog.hpp"

#include <gtk/gtkunixprint.h>

#include <utility>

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

// A print under way: its operation, and who is told when it is over (when this goes).
struct PrintJob {
    WebKitPrintOperation* operation;
    std::function<void()> done;

    PrintJob(WebKitPrintOperation* printing, std::function<void()> then)
        : operation(WEBKIT_PRINT_OPERATION(g_object_ref(printing))), done(std::move(then)) {}
    PrintJob(const PrintJob&) = delete;
    PrintJob& operator=(const PrintJob&) = delete;
    ~PrintJob() {
        g_object_unref(operation);
        if (done) done();
    }
};

void on_finished(WebKitPrintOperation* operation, gpointer data) {
    g_signal_handlers_disconnect_by_func(operation, reinterpret_cast<gpointer>(on_print_failed), nullptr);
    g_signal_handlers_disconnect_by_data(operation, data);
    delete static_cast<PrintJob*>(data);
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* job = static_cast<PrintJob*>(data);
    if (response == GTK_RESPONSE_OK) {
        WebKitPrintOperation* operation = job->operation;
        auto* chooser = GTK_PRINT_UNIX_DIALOG(dialog);
        GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(chooser);
        if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(chooser))
            gtk_print_settings_set_printer(settings, gtk_printer_get_name(printer));
        webkit_print_operation_set_print_settings(operation, settings);
        webkit_print_operation_set_page_setup(operation, gtk_print_unix_dialog_get_page_setup(chooser));
        g_object_unref(settings);
        // Printing goes on after the dialog: the print is over when the operation has finished
        // (which also comes after a failure).
        g_signal_connect(operation, "failed", G_CALLBACK(on_print_failed), nullptr);
        g_signal_connect(operation, "finished", G_CALLBACK(on_finished),
                         new PrintJob(operation, std::exchange(job->done, {})));
        // Prints with those settings, without a dialog of the engine's own.
        webkit_print_operation_print(operation);
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

void ask_to_print(WebKitPrintOperation* operation, GtkWindow* parent, std::function<void()> done) {
    GtkWidget* dialog = gtk_print_unix_dialog_new("打印", parent);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_print_unix_dialog_set_embed_page_setup(GTK_PRINT_UNIX_DIALOG(dialog), TRUE);
    relabel(GTK_DIALOG(dialog), GTK_RESPONSE_OK, "打印");
    relabel(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL, "取消");
    // The job goes with the dialog, however that goes (answered, or with its window); an answer
    // to print hands the notice on to the printing.
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new PrintJob(operation, std::move(done)),
                          [](gpointer data, GClosure*) { delete static_cast<PrintJob*>(data); },
                          static_cast<GConnectFlags>(0));
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace deskview
