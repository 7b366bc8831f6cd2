/*
 * Runs one print as a chain of callbacks on the GTK main loop, handing a single heap-allocated job
 * from step to step. The page is asked for its layout, the layout picks the printer, the printer
 * is looked up and checked, and the job is then sent or given up with a reason. Between functions
 * the job moves by unique_ptr; across an asynchronous call it travels as a raw user-data pointer
 * that the callback takes back. Both outcomes meet in one function, which writes the log record
 * and, when a failure text is set, asks the user.
 */
#include "deskview/gtk/silent_print.hpp"

#include <gtk/gtkunixprint.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "deskview/gtk/print_dialog.hpp"
#include "deskview/log.hpp"
#include "deskview/print_job.hpp"

namespace deskview {

namespace {

// Positive response ids, since GTK's own responses, GTK_RESPONSE_CANCEL among them, are negative
// and the two must not collide.
enum Answer : gint { kRetry = 1, kChoose = 2 };

// One silent print, from the page's paper to the printer's answer. It holds the view; `done` is
// told when it goes, unless the dialog was chosen and took it over.
struct SilentPrint {
    // A reference of the job's own, taken in the constructor, so the view outlives each
    // asynchronous step.
    WebKitWebView* view;
    PrintSettings settings;
    // Emptied with std::exchange when another owner takes it over, so the destructor does not call
    // it a second time.
    std::function<void()> done;
    PageLayout layout;
    std::string printer;  // as configured; empty: the system's default
    // Owned reference; null until the lookup has matched a printer.
    GtkPrinter* found = nullptr;
    // Empty means nothing has gone wrong: this alone decides whether the user is asked.
    std::string failure;

    SilentPrint(WebKitWebView* printed, PrintSettings chosen, std::function<void()> then)
        : view(WEBKIT_WEB_VIEW(g_object_ref(printed))), settings(std::move(chosen)), done(std::move(then)) {}
    // A copy would drop the same references twice and report the end of the print twice.
    SilentPrint(const SilentPrint&) = delete;
    SilentPrint& operator=(const SilentPrint&) = delete;
    ~SilentPrint() {
        if (found != nullptr) g_object_unref(found);
        g_object_unref(view);
        if (done) done();
    }
};

// A widget with no parent is returned as its own toplevel, so the result has to be tested before
// it counts as a window.
GtkWindow* window_of(WebKitWebView* view) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

void look_for_printer(std::unique_ptr<SilentPrint> job);
void send(std::unique_ptr<SilentPrint> job);
void ended(std::unique_ptr<SilentPrint> job);

// The page's own paper and margins first: the paper chooses the printer. A page that is going away
// declares nothing, and gets the printer's paper.
void start(std::unique_ptr<SilentPrint> job) {
    const std::string script = page_layout_script();
    // Read before the call below: the order in which arguments are evaluated is unspecified, and
    // job is null once release() has run.
    WebKitWebView* view = job->view;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<SilentPrint> asked(static_cast<SilentPrint*>(data));
            GError* error = nullptr;
            // A script that failed leaves the layout at its defaults, and the chain goes on with
            // no paper size and no margins.
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
                if (gchar* json = jsc_value_to_json(value, 0)) {
                    asked->layout = parse_page_layout(json);
                    g_free(json);
                }
                g_object_unref(value);
            }
            g_clear_error(&error);
            // Has to wait for the layout, because the settings may name a different printer for
            // each paper size.
            asked->printer = asked->settings.printer_for(asked->layout.size);
            look_for_printer(std::move(asked));
        },
        job.release());
}

// The system's printers are listed without waiting: each one as its backend reports it, and the
// end of the list when all have.
void look_for_printer(std::unique_ptr<SilentPrint> job) {
    // The field is cleared along with its reference, so a match below can store a new printer
    // without leaking an old one.
    if (job->found != nullptr) g_object_unref(std::exchange(job->found, nullptr));
    gtk_enumerate_printers(
        [](GtkPrinter* printer, gpointer data) -> gboolean {
            auto* looking = static_cast<SilentPrint*>(data);
            // With no configured name the system's default matches; otherwise the name must be
            // exactly equal.
            const bool wanted = looking->printer.empty() ? gtk_printer_is_default(printer) != FALSE
                                                         : looking->printer == gtk_printer_get_name(printer);
            // The enumeration owns the printer it passes in, so keeping it past this callback
            // takes a reference.
            if (wanted) looking->found = GTK_PRINTER(g_object_ref(printer));
            // TRUE stops the enumeration, so the first match is the one kept.
            return wanted ? TRUE : FALSE;
        },
        job.release(),
        [](gpointer data) {
            // GTK calls this destroy notification once the enumeration is over, match or no match,
            // which makes it the place to take the job back and go on.
            std::unique_ptr<SilentPrint> listed(static_cast<SilentPrint*>(data));
            // The null test comes first because the other two checks need a printer.
            if (listed->found == nullptr)
                listed->failure = listed->printer.empty() ? "系统没有默认打印机" : "找不到该打印机";
            else if (gtk_printer_is_paused(listed->found))
                listed->failure = "打印机已暂停";
            else if (!gtk_printer_is_accepting_jobs(listed->found))
                listed->failure = "打印机不接受新的打印任务";
            if (listed->failure.empty())
                send(std::move(listed));
            else
                ended(std::move(listed));
        },
        FALSE);
}

std::string failure_text(const GError* error) {
    if (error == nullptr) return "未知错误";
    // Gives the same words as the lookup does for a missing printer.
    if (g_error_matches(error, WEBKIT_PRINT_ERROR, WEBKIT_PRINT_ERROR_PRINTER_NOT_FOUND)) return "找不到该打印机";
    return std::string("打印机未接受该任务 (") + error->message + ")";
}

// Needs job->found set, which the lookup has checked. The operation and the job both live until
// "finished" arrives.
void send(std::unique_ptr<SilentPrint> job) {
    GtkPrintSettings* print_settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(print_settings, gtk_printer_get_name(job->found));
    gtk_print_settings_set_n_copies(print_settings, job->settings.copies);
    WebKitPrintOperation* operation = webkit_print_operation_new(job->view);
    webkit_print_operation_set_print_settings(operation, print_settings);
    g_object_unref(print_settings);
    // The page's own paper and margins where it declares them (the engine lays the page out on
    // the paper it is given, whatever the page's @page rule says); the printer's otherwise.
    const PageLayout& layout = job->layout;
    const auto& margins = layout.margins_mm;
    const bool any_margin = std::any_of(margins.begin(), margins.end(), [](const auto& side) { return side.has_value(); });
    // For a page declaring 100 by 150 mm and only a left margin of 5, the setup gets that paper
    // with its default margins, then 5 mm on the left. With neither size nor margins, no setup is
    // made at all.
    if (layout.size || any_margin) {
        GtkPageSetup* setup = gtk_page_setup_new();
        // Portrait makes GTK take width and height as given: a 297 by 210 page stays 297 wide
        // instead of being turned.
        gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
        if (layout.size) {
            GtkPaperSize* paper = gtk_paper_size_new_custom("deskview-page", "页面", layout.size->width_mm,
                                                            layout.size->height_mm, GTK_UNIT_MM);
            // Resets all four margins, so it must come before the loop that applies the page's
            // own.
            gtk_page_setup_set_paper_size_and_default_margins(setup, paper);
            gtk_paper_size_free(paper);
        }
        using SetMargin = void (*)(GtkPageSetup*, gdouble, GtkUnit);
        // Top, right, bottom, left: the same order as margins_mm, since the loop pairs the two by
        // index.
        const SetMargin sides[] = {gtk_page_setup_set_top_margin, gtk_page_setup_set_right_margin,
                                   gtk_page_setup_set_bottom_margin, gtk_page_setup_set_left_margin};
        for (std::size_t side = 0; side < margins.size(); ++side)
            if (margins[side]) sides[side](setup, *margins[side], GTK_UNIT_MM);
        webkit_print_operation_set_page_setup(operation, setup);
        g_object_unref(setup);
    }
    g_signal_connect(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer data) {
                         // Only records the reason. The job still belongs to the "finished"
                         // handler, which comes next and reads it.
                         static_cast<SilentPrint*>(data)->failure = failure_text(error);
                     }),
                     job.get());
    // "finished" comes once the job was handed over, and after a failure too.
    g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* finished, gpointer data) {
                         // Both handlers carry the job's address, so this removes both before the
                         // job can be destroyed.
                         g_signal_handlers_disconnect_by_data(finished, data);
                         ended(std::unique_ptr<SilentPrint>(static_cast<SilentPrint*>(data)));
                         // Drops the reference from webkit_print_operation_new, last because the
                         // operation is used until here.
                         g_object_unref(finished);
                     }),
                     job.release());
    webkit_print_operation_print(operation);
}

void ask_what_now(std::unique_ptr<SilentPrint> job);

void ended(std::unique_ptr<SilentPrint> job) {
    log::info(log::kTarget, "{}",
              print_job_record(job->printer, job->layout.size, job->settings.copies, job->failure));
    // On success the job is destroyed on return, and that is what calls `done`.
    if (!job->failure.empty()) ask_what_now(std::move(job));
}

void ask_what_now(std::unique_ptr<SilentPrint> job) {
    GtkWindow* parent = window_of(job->view);
    if (parent == nullptr) return;  // the window is gone: nobody to ask
    // The text goes through "%s" so that a percent sign in a printer's name is not read as a
    // format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                               GTK_BUTTONS_NONE, "%s",
                                               printer_unavailable_message(job->printer, job->failure).c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             std::string(kPrintUnavailableAdvice).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "打印");
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), std::string(kPrintRetry).c_str(), kRetry,
                           std::string(kPrintChoosePrinter).c_str(), kChoose, std::string(kPrintCancel).c_str(),
                           GTK_RESPONSE_CANCEL, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kRetry);
    // The job goes with the dialog, however that goes (answered, or with its window).
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* answered, gint response, gpointer data) {
            auto* failed = static_cast<SilentPrint*>(data);
            // The old job is deleted with the dialog, so a retry needs a fresh one. Its failure
            // text starts empty, without which the lookup would end in failure again; the layout
            // and printer name carry over, so the page is not asked twice.
            if (response == kRetry) {
                auto again =
                    std::make_unique<SilentPrint>(failed->view, failed->settings, std::exchange(failed->done, {}));
                again->layout = failed->layout;
                again->printer = failed->printer;
                look_for_printer(std::move(again));
            } else if (response == kChoose) {
                WebKitPrintOperation* operation = webkit_print_operation_new(failed->view);
                ask_to_print(operation, window_of(failed->view), std::exchange(failed->done, {}));
                g_object_unref(operation);
            }
            // Destroying the dialog drops this handler and with it the job. After a cancel or a
            // closed dialog `done` is still set, so it is called then.
            gtk_widget_destroy(GTK_WIDGET(answered));
        }),
        job.release(), [](gpointer data, GClosure*) { delete static_cast<SilentPrint*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

// The settings are copied into the job, so the caller's need not outlive this call.
void print_silently(WebKitWebView* view, const PrintSettings& settings, std::function<void()> done) {
    start(std::make_unique<SilentPrint>(view, settings, std::move(done)));
}

}  // namespace deskview
