#include "deskview/gtk/script_dialog.hpp"

namespace deskview {

namespace {

// What the open dialog answers; lives until its widget is destroyed.
struct PendingAnswer {
    WebKitScriptDialog* dialog;
    GtkWidget* entry = nullptr;
};

void on_response(GtkDialog* widget, gint response, gpointer data) {
    auto* pending = static_cast<PendingAnswer*>(data);
    const bool yes = response == GTK_RESPONSE_OK;
    switch (webkit_script_dialog_get_dialog_type(pending->dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(pending->dialog, yes);
        break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // Cancelled, the page's prompt() returns null: the text is set only on a yes.
        if (yes) webkit_script_dialog_prompt_set_text(pending->dialog, gtk_entry_get_text(GTK_ENTRY(pending->entry)));
        break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
        break;
    }
    gtk_widget_destroy(GTK_WIDGET(widget));
}

// However the dialog goes (answered, or destroyed with its window), the page is let go on.
void on_destroy(GtkWidget*, gpointer data) {
    auto* pending = static_cast<PendingAnswer*>(data);
    webkit_script_dialog_close(pending->dialog);
    webkit_script_dialog_unref(pending->dialog);
    delete pending;
}

}  // namespace

void ask_script_dialog(GtkWindow* parent, const std::string& title, WebKitScriptDialog* dialog) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    const bool leaving = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
    // The page's own text is shown as text, never as markup.
    const gchar* message = leaving ? "要离开此页面吗？您所做的更改可能不会保存。" : webkit_script_dialog_get_message(dialog);
    GtkWidget* widget = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", message);
    gtk_window_set_title(GTK_WINDOW(widget), title.c_str());
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT)
        gtk_dialog_add_button(GTK_DIALOG(widget), leaving ? "留下" : "取消", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(widget), leaving ? "离开" : "确定", GTK_RESPONSE_OK);
    // Enter answers yes, except to leaving a page with changes: that takes a deliberate choice.
    gtk_dialog_set_default_response(GTK_DIALOG(widget), leaving ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);

    auto* pending = new PendingAnswer{webkit_script_dialog_ref(dialog)};
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        pending->entry = gtk_entry_new();
        const gchar* proposed = webkit_script_dialog_prompt_get_default_text(dialog);
        gtk_entry_set_text(GTK_ENTRY(pending->entry), proposed != nullptr ? proposed : "");
        // Enter in the field answers as 确定 does.
        gtk_entry_set_activates_default(GTK_ENTRY(pending->entry), TRUE);
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget));
        gtk_box_pack_end(GTK_BOX(area), pending->entry, FALSE, FALSE, 0);
        gtk_widget_show(pending->entry);
    }
    g_signal_connect(widget, "response", G_CALLBACK(on_response), pending);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), pending);
    gtk_window_present(GTK_WINDOW(widget));
    if (pending->entry != nullptr) gtk_widget_grab_focus(pending->entry);
}

}  // namespace deskview
