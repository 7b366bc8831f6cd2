#include "deskview/webview2/page_printing.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "deskview/log.hpp"
#include "deskview/print_job.hpp"
#include "deskview/webview2/com_handler.hpp"
#include "deskview/webview2/engine_request.hpp"
#include "deskview/webview2/page_ui.hpp"
#include "deskview/webview2/question_dialog.hpp"
#include "platform/win32/text.hpp"

namespace deskview::webview2 {
namespace {

using platform::win32::widen;

constexpr double kMmPerInch = 25.4;

// The user's words for why the printer did not take the job.
std::string failure_reason(HRESULT error, PrintStatus status) {
    // The engine says this of a printer it cannot find and of one offline, paused or in error.
    if (status == print_printer_unavailable) return "找不到这台打印机，或它已脱机、暂停或出错";
    if (error == E_INVALIDARG) return "打印机不接受这份文档的纸张或份数设置";
    if (FAILED(error)) return engine_failure("打印机拒绝了打印任务", error);
    return "打印机拒绝了打印任务";
}

}  // namespace

std::wstring print_routing_script() {
    // The engine's own print() stays reachable for the dialog; only the top-level document's
    // print is routed, as the engine's Print prints that document and its messages alone reach us.
    return widen(std::string(R"js(if (window === window.top && window.chrome && window.chrome.webview) {
    const enginePrint = window.print.bind(window);
    const post = window.chrome.webview.postMessage.bind(window.chrome.webview);
    Object.defineProperty(window, '__deskviewPrintDialog', { value: () => enginePrint() });
    window.print = () => post(')js") + platform::win32::narrow(std::wstring(kPrintMessage)) + "');\n}");
}

PagePrinter::PagePrinter(EventLoop& loop, ICoreWebView2* view, ICoreWebView2Environment* environment,
                         std::function<PrintSettings()> settings, std::function<HWND()> owner, std::wstring title)
    : loop_(loop),
      view_(ComRef<ICoreWebView2>::share(view)),
      printing_view_(query<ICoreWebView2_16>(view)),
      environment_(query<ICoreWebView2Environment6>(environment)),
      settings_(std::move(settings)),
      owner_(std::move(owner)),
      title_(std::move(title)) {
    routes_ = settings_ && printing_view_ && environment_;
    if (settings_ && !routes_) {
        static bool told = false;
        if (!std::exchange(told, true))
            log::warn(log::kTarget, "WebView2 运行时版本过旧，不能静默打印: 页面的打印仍显示打印对话框");
    }
}

PagePrinter::~PagePrinter() { life_.reset(); }

bool PagePrinter::take_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    if (!routes_ || args == nullptr) return false;
    LPWSTR raw = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&raw))) return false;
    const std::wstring message = widen(take_string(raw));
    if (message != kPrintMessage) return false;
    // Never inside the engine's event: what follows calls the engine and may ask the user.
    loop_.post([this, life = std::weak_ptr<char>(life_)] {
        if (!life.expired()) print();
    });
    return true;
}

bool PagePrinter::take_print_key() {
    if (!routes_ || !settings_().silent) return false;
    loop_.post([this, life = std::weak_ptr<char>(life_)] {
        if (!life.expired()) print();
    });
    return true;
}

void PagePrinter::after_prints(std::function<void()> then) {
    if (busy_ || waiting_ > 0) {
        after_.push_back(std::move(then));
        return;
    }
    loop_.post([life = std::weak_ptr<char>(life_), then = std::move(then)] {
        if (!life.expired()) then();
    });
}

void PagePrinter::print() {
    if (busy_) {
        ++waiting_;
        return;
    }
    start();
}

void PagePrinter::start() {
    busy_ = true;
    const PrintSettings settings = settings_();
    if (!settings.silent) return print_with_dialog();
    print_silently(settings);
}

void PagePrinter::print_silently(const PrintSettings& settings) {
    // The page's own paper and margins first: they choose the printer.
    auto measured = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
        [this, life = std::weak_ptr<char>(life_), settings](HRESULT error, LPCWSTR result) -> HRESULT {
            if (life.expired()) return S_OK;
            warn_if_failed(error, "ExecuteScript (页面的 @page 规则)");
            const PageLayout layout = SUCCEEDED(error) && result != nullptr
                                          ? parse_page_layout(platform::win32::narrow(result))
                                          : PageLayout{};
            send({settings.printer_for(layout.size), layout.size, layout.margins_mm, settings.copies});
            return S_OK;
        });
    if (const HRESULT started = view_->ExecuteScript(widen(page_layout_script()).c_str(), measured.get()); FAILED(started)) {
        warn_if_failed(started, "ExecuteScript (页面的 @page 规则)");
        send({settings.printer_for(std::nullopt), std::nullopt, {}, settings.copies});
    }
}

void PagePrinter::send(Job job) {
    ComRef<ICoreWebView2PrintSettings> made;
    HRESULT result = environment_->CreatePrintSettings(made.put());
    const auto settings = SUCCEEDED(result) ? query<ICoreWebView2PrintSettings2>(made.get()) : ComRef<ICoreWebView2PrintSettings2>();
    if (!settings) return sent(job, FAILED(result) ? result : E_NOINTERFACE, print_other_error);
    // Unnamed: the system's default printer, as the engine's own default.
    if (!job.printer.empty()) warn_if_failed(settings->put_PrinterName(widen(job.printer).c_str()), "put_PrinterName");
    warn_if_failed(settings->put_Copies(job.copies), "put_Copies");
    if (job.paper) {
        // The page's paper as it is, never turned: a landscape page is wider than high already.
        warn_if_failed(settings->put_Orientation(print_portrait), "put_Orientation");
        warn_if_failed(settings->put_PageWidth(job.paper->width_mm / kMmPerInch), "put_PageWidth");
        warn_if_failed(settings->put_PageHeight(job.paper->height_mm / kMmPerInch), "put_PageHeight");
    }
    // The engine's margins (1 cm) stand for a side the page leaves to the printer; a side the
    // page sets is the page's. The reference does not say that the engine reads @page margins
    // when it is given margins of its own, so they are passed on.
    using Put = HRESULT (STDMETHODCALLTYPE ICoreWebView2PrintSettings::*)(double);
    constexpr std::array<std::pair<Put, const char*>, 4> sides{
        std::pair<Put, const char*>{&ICoreWebView2PrintSettings::put_MarginTop, "put_MarginTop"},
        {&ICoreWebView2PrintSettings::put_MarginRight, "put_MarginRight"},
        {&ICoreWebView2PrintSettings::put_MarginBottom, "put_MarginBottom"},
        {&ICoreWebView2PrintSettings::put_MarginLeft, "put_MarginLeft"}};
    for (std::size_t side = 0; side < sides.size(); ++side) {
        if (job.margins_mm[side])
            warn_if_failed((settings.get()->*sides[side].first)(*job.margins_mm[side] / kMmPerInch), sides[side].second);
    }
    // Backgrounds as the engine's own print has them (off unless the page asks for them with
    // print-color-adjust), so a receipt prints what the dialog would have printed.

    auto done = make_handler<ICoreWebView2PrintCompletedHandler>(
        [this, life = std::weak_ptr<char>(life_), job](HRESULT error, PrintStatus status) -> HRESULT {
            if (!life.expired()) sent(job, error, status);
            return S_OK;
        });
    result = printing_view_->Print(settings.get(), done.get());
    if (FAILED(result)) sent(job, result, print_other_error);
}

void PagePrinter::sent(const Job& job, HRESULT error, PrintStatus status) {
    const bool handed_over = SUCCEEDED(error) && status == print_succeeded;
    const std::string reason = handed_over ? std::string() : failure_reason(error, status);
    log::info(log::kTarget, "{}", print_job_record(job.printer, job.paper, job.copies, reason));
    if (handed_over) return finish();
    // Asked from the loop, not inside the engine's completion.
    loop_.post([this, life = std::weak_ptr<char>(life_), job, reason] {
        if (!life.expired()) ask_about(job, reason);
    });
}

void PagePrinter::ask_about(const Job& job, const std::string& reason) {
    const HWND owner = owner_ ? owner_() : nullptr;
    if (owner == nullptr) return finish();
    Question question;
    question.message =
        widen(printer_unavailable_message(job.printer, reason) + "\n\n" + std::string(kPrintUnavailableAdvice));
    question.ok = widen(kPrintRetry);
    question.other = widen(kPrintChoosePrinter);
    question.cancel = widen(kPrintCancel);
    ask_question(owner, title_, question, [this, life = std::weak_ptr<char>(life_), job](const Answer& answer) {
        if (life.expired()) return;
        if (answer.accepted) return send(job);
        // The dialog, where the receipt can go to another printer.
        if (answer.other) return print_with_dialog();
        finish();
    });
}

void PagePrinter::print_with_dialog() {
    // The engine's print preview, from the page's own print(): the script ends once the preview
    // is answered (the engine keeps print() waiting until then), which ends this print.
    auto answered = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
        [this, life = std::weak_ptr<char>(life_)](HRESULT error, LPCWSTR) -> HRESULT {
            if (life.expired()) return S_OK;
            warn_if_failed(error, "ExecuteScript (打印对话框)");
            finish();
            return S_OK;
        });
    const HRESULT started = view_->ExecuteScript(L"window.__deskviewPrintDialog()", answered.get());
    if (FAILED(started)) {
        warn_if_failed(started, "ExecuteScript (打印对话框)");
        finish();
    }
}

void PagePrinter::finish() {
    busy_ = false;
    if (waiting_ > 0) {
        --waiting_;
        return start();
    }
    for (auto& then : std::exchange(after_, {})) {
        loop_.post([life = std::weak_ptr<char>(life_), then = std::move(then)] {
            if (!life.expired()) then();
        });
    }
}

}  // namespace deskview::webview2
