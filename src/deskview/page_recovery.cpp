/*
 * Answers the two kinds of page failure in a window. An ended page process is met with a reload,
 * or with a notice if the window's previous crash was less than kCrashWindow ago; a failed load
 * gets a notice straight away. The notice's handler then goes back to the address that failed.
 * last_crash_ carries the crash times from one call to the next, and failed loads leave it alone.
 */
#include "deskview/page_recovery.hpp"

#include <fmt/format.h>

#include "deskview/log.hpp"

namespace deskview {
namespace {

constexpr std::string_view kReloadAction = "reload";
constexpr std::string_view kRetryAction = "retry";

// The address to go back to: a notice stands at "about:blank", which is nothing to go back to.
bool worth_loading(std::string_view url) { return !url.empty() && url != "about:blank"; }

}  // namespace

void PageRecovery::on_failure(Window& window, const PageFailure& failure) {
    switch (failure.kind) {
        case PageFailure::Kind::page_process_ended: page_process_ended(window, failure); break;
        case PageFailure::Kind::load_failed: load_failed(window, failure); break;
    }
}

void PageRecovery::page_process_ended(Window& window, const PageFailure& failure) {
    const auto now = Clock::now();
    const auto last = last_crash_.find(&window);
    const bool again = last != last_crash_.end() && now - last->second < kCrashWindow;
    // Written after `again` is worked out, since it overwrites the time compared there. Every
    // crash is recorded, so the span runs from the latest one, even if that one ended in a notice.
    last_crash_[&window] = now;
    if (!again) {
        log::error(log::kTarget, "❌ 窗口 {} 的页面进程意外结束 ({})，重新加载 {}", window.label(), failure.reason,
                   failure.url);
        (void)window.reload();
        return;
    }
    log::error(log::kTarget, "❌ 窗口 {} 的页面进程在一分钟内再次意外结束 ({})，不再自动重新加载", window.label(),
               failure.reason);
    Notice notice;
    notice.title = "页面意外停止";
    notice.paragraphs = {"显示此页面的程序在一分钟内两次意外结束，页面已停止加载。",
                         "点击“重新加载”再次打开页面。如果问题反复出现，请重新启动本程序。"};
    notice.actions = {{std::string(kReloadAction), "重新加载"}};
    // Copied into the handler, which may run long after `failure` is gone.
    const std::string url = failure.url;
    (void)window.show_notice(notice, [&window, url](std::string_view action) {
        if (action != kReloadAction) return;
        log::info(log::kTarget, "重新加载 {}", url);
        (void)(worth_loading(url) ? window.navigate(url) : window.reload());
    });
}

void PageRecovery::load_failed(Window& window, const PageFailure& failure) {
    log::error(log::kTarget, "❌ 页面加载失败: {} ({})", failure.url, failure.reason);
    Notice notice;
    notice.title = "页面无法打开";
    // The engine's reason is in its own language: the log keeps it, the user reads ours.
    notice.paragraphs = {"页面没有加载成功，提供它的服务可能暂时无法访问。",
                         "请稍后点击“重试”。如果问题反复出现，请重新启动本程序。页面地址："};
    notice.detail = failure.url;
    notice.actions = {{std::string(kRetryAction), "重试"}};
    const std::string url = failure.url;
    (void)window.show_notice(notice, [&window, url](std::string_view action) {
        // Without an address worth loading, a press does nothing here, while the crash notice
        // falls back to a reload.
        if (action == kRetryAction && worth_loading(url)) (void)window.navigate(url);
    });
}

}  // namespace deskview
