#include "deskview/gtk/download_dialog.hpp"

#include <filesystem>
#include <optional>
#include <utility>

#include "deskview/download_file.hpp"
#include "deskview/download_log.hpp"
#include "deskview/log.hpp"

namespace deskview {

namespace {

// One download from its start until it has ended; owns a reference on it.
struct Download {
    WebKitDownload* download;
    GtkWindow* parent;
    std::string title;
    std::string name;  // what the page suggested, for the log
    GtkWidget* chooser = nullptr;
    bool ended = false;
    bool cancelled = false;  // by the user, in our dialog
};

// Where downloads are proposed: the user's Downloads folder when it exists, else the home folder.
std::filesystem::path download_folder() {
    const gchar* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::error_code error;
    if (downloads != nullptr && std::filesystem::is_directory(downloads, error)) return downloads;
    return g_get_home_dir();
}

std::optional<std::uint64_t> expected_size(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    const guint64 length = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
    if (length == 0) return std::nullopt;
    return length;
}

void end(Download* state, const DownloadOutcome& outcome, std::optional<std::uint64_t> bytes) {
    if (state->ended) return;
    state->ended = true;
    const std::string line = download_log_line(state->name, bytes, outcome);
    if (outcome.kind == DownloadOutcome::Kind::failed)
        log::error(log::kTarget, "{}", line);
    else
        log::info(log::kTarget, "{}", line);
}

void release(Download* state);

void on_finished(WebKitDownload* download, gpointer data) {
    auto* state = static_cast<Download*>(data);
    // After a failure the engine also reports the download finished: the failure was logged.
    const gchar* destination = webkit_download_get_destination(download);
    end(state, {DownloadOutcome::Kind::saved, destination != nullptr ? destination : ""},
        webkit_download_get_received_data_length(download));
    // Not from inside the engine's own signal.
    g_idle_add(
        [](gpointer ended) -> gboolean {
            release(static_cast<Download*>(ended));
            return G_SOURCE_REMOVE;
        },
        state);
}

void on_failed(WebKitDownload* download, GError* error, gpointer data) {
    auto* state = static_cast<Download*>(data);
    if (state->cancelled || g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
        end(state, {DownloadOutcome::Kind::cancelled, {}}, expected_size(download));
        return;
    }
    end(state, {DownloadOutcome::Kind::failed, error != nullptr ? error->message : "未知错误"},
        webkit_download_get_received_data_length(download));
}

void close_chooser(Download* state);

// Once the engine is done with the download (finished comes last, also after a failure): the
// dialog, if one is still open, has nothing left to ask, and the state goes.
void release(Download* state) {
    close_chooser(state);
    if (state->parent != nullptr)
        g_object_remove_weak_pointer(G_OBJECT(state->parent), reinterpret_cast<gpointer*>(&state->parent));
    g_signal_handlers_disconnect_by_data(state->download, state);
    g_object_unref(state->download);
    delete state;
}

void cancel(Download* state) {
    state->cancelled = true;
    webkit_download_cancel(state->download);
}

// The destination is final: the download goes on there.
void save_to(Download* state, const std::string& path, bool replace) {
    // Set only after the user's yes, and only for the file the yes was about.
    if (replace) webkit_download_set_allow_overwrite(state->download, TRUE);
    webkit_download_set_destination(state->download, path.c_str());
}

void close_chooser(Download* state) {
    if (state->chooser == nullptr) return;
    GtkWidget* chooser = std::exchange(state->chooser, nullptr);
    g_signal_handlers_disconnect_by_data(chooser, state);
    gtk_widget_destroy(chooser);
}

struct Replacing {
    Download* state;
    std::string path;
};

void on_replace_response(GtkDialog* question, gint response, gpointer data) {
    auto* replacing = static_cast<Replacing*>(data);
    Download* state = replacing->state;
    // The question goes first; a no leaves the user in the save dialog to choose again.
    if (response == GTK_RESPONSE_ACCEPT && state->chooser != nullptr) {
        const std::string path = replacing->path;
        close_chooser(state);
        save_to(state, path, true);
    }
    gtk_widget_destroy(GTK_WIDGET(question));
}

void ask_to_replace(Download* state, const std::string& path) {
    gchar* shown = g_path_get_basename(path.c_str());
    const std::string asked = replace_question(shown);
    g_free(shown);
    GtkWidget* question = gtk_message_dialog_new(
        GTK_WINDOW(state->chooser), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", asked.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question), "替换后，原有文件的内容将被覆盖。");
    gtk_window_set_title(GTK_WINDOW(question), state->title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(question), "取消", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(question), "替换", GTK_RESPONSE_ACCEPT);
    // Enter keeps the file: replacing takes a deliberate choice.
    gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL);
    g_signal_connect_data(question, "response", G_CALLBACK(on_replace_response), new Replacing{state, path},
                          [](gpointer data, GClosure*) { delete static_cast<Replacing*>(data); },
                          static_cast<GConnectFlags>(0));
    gtk_window_present(GTK_WINDOW(question));
}

void on_chooser_response(GtkDialog* chooser, gint response, gpointer data) {
    auto* state = static_cast<Download*>(data);
    if (response != GTK_RESPONSE_ACCEPT) {
        close_chooser(state);
        cancel(state);
        return;
    }
    gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    if (file == nullptr) return;  // nothing chosen yet: the dialog stays
    const std::string path = file;
    g_free(file);
    if (path_taken(path)) {
        ask_to_replace(state, path);
        return;
    }
    close_chooser(state);
    save_to(state, path, false);
}

// The chooser destroyed with its window (or by us): a download nobody placed is cancelled.
void on_chooser_destroyed(GtkWidget*, gpointer data) {
    auto* state = static_cast<Download*>(data);
    state->chooser = nullptr;
    cancel(state);
}

gboolean on_decide_destination(WebKitDownload*, gchar* suggested, gpointer data) {
    auto* state = static_cast<Download*>(data);
    const std::string name = download_file_name(suggested != nullptr ? suggested : "");
    state->name = name;
    const std::filesystem::path folder = download_folder();
    GtkWidget* chooser = gtk_file_chooser_dialog_new("保存文件", state->parent, GTK_FILE_CHOOSER_ACTION_SAVE, "取消",
                                                     GTK_RESPONSE_CANCEL, "保存", GTK_RESPONSE_ACCEPT, nullptr);
    state->chooser = chooser;
    gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(chooser), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    // We ask about an existing file ourselves, in our words; the toolkit's question follows the
    // system's language.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), FALSE);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str());
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), free_file_name(folder, name).c_str());
    g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), state);
    g_signal_connect(chooser, "destroy", G_CALLBACK(on_chooser_destroyed), state);
    gtk_window_present(GTK_WINDOW(chooser));
    // Answered later, by set_destination or cancel: the download waits for it.
    return TRUE;
}

}  // namespace

void take_download(WebKitDownload* download, GtkWindow* parent, const std::string& title) {
    // Unnamed until the engine has the suggested name (a download can fail before that).
    auto* state = new Download{WEBKIT_DOWNLOAD(g_object_ref(download)), parent, title, "(未命名)"};
    // The window may go before the download asks where to: then there is nothing to ask over.
    if (parent != nullptr) g_object_add_weak_pointer(G_OBJECT(parent), reinterpret_cast<gpointer*>(&state->parent));
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);
}

}  // namespace deskview
