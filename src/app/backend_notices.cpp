#include "app/backend_notices.hpp"

#include <fmt/format.h>

#include "app/path_text.hpp"

namespace app_lib {

deskview::Notice trouble_notice(const BackendTrouble& trouble, const std::filesystem::path& log_file) {
    deskview::Notice notice;
    switch (trouble.kind) {
        case BackendTrouble::Kind::not_found:
            notice.title = "没有找到后台服务";
            notice.paragraphs = {fmt::format("在文件夹“{}”中没有找到后台服务程序，管理页面无法打开。", trouble.folder),
                                 "请重新安装本程序。"};
            break;
        case BackendTrouble::Kind::launch_failed:
            notice.title = "后台服务无法启动";
            notice.paragraphs = {fmt::format("后台服务程序无法启动：{}。", trouble.error),
                                 "请检查安装是否完整，必要时重新安装本程序。"};
            break;
        case BackendTrouble::Kind::timed_out:
            notice.title = "后台服务没有响应";
            notice.paragraphs = {fmt::format("后台服务已经启动，但在 {} 秒内没有在端口 {} 上响应。", trouble.waited.count(),
                                             trouble.port),
                                 "它可能仍在启动，或者端口被其他程序占用。请稍后点击“重试”。"};
            break;
        case BackendTrouble::Kind::exited_at_start:
            notice.title = "后台服务启动后意外退出";
            notice.paragraphs = {fmt::format("后台服务在准备就绪之前就退出了（{}）。", trouble.how_it_ended),
                                 "请点击“重试”。如果问题反复出现，请联系技术支持。"};
            break;
        case BackendTrouble::Kind::gave_up:
            notice.title = "后台服务反复停止";
            notice.paragraphs = {fmt::format("后台服务在 {} 分钟内意外停止了 {} 次（最近一次：{}），已不再自动重新启动。",
                                             trouble.window.count(), trouble.exits, trouble.how_it_ended),
                                 "请点击“重试”再次启动它。如果问题反复出现，请联系技术支持。"};
            break;
        case BackendTrouble::Kind::port_taken:
            notice.title = "端口被其他程序占用";
            notice.paragraphs = {fmt::format("端口 {} 被其他程序（{}）占用，管理页面不能在这里打开。", trouble.port,
                                             trouble.holder),
                                 "请关闭该程序后点击“重试”。如果不清楚它是什么程序，请联系技术支持。"};
            break;
        case BackendTrouble::Kind::stopped:
            notice.title = "后台服务已停止";
            notice.paragraphs = {"后台服务在准备就绪之前被停止了，管理页面无法打开。", "请点击“重试”再次启动它。"};
            break;
    }
    notice.paragraphs.push_back("详细情况记录在日志文件中：");
    notice.detail = path_text(log_file);
    notice.actions = {{std::string(kRetryAction), "重试"}, {std::string(kQuitAction), "退出"}};
    return notice;
}

deskview::Notice restarting_notice(const std::string& how_it_ended) {
    deskview::Notice notice;
    notice.title = "后台服务已停止，正在重新启动";
    notice.paragraphs = {fmt::format("后台服务意外停止了（{}）。程序正在重新启动它，完成后会回到您刚才所在的页面。",
                                     how_it_ended),
                         "请稍候，尚未保存的输入可能需要重新填写。"};
    notice.busy = true;
    return notice;
}

deskview::Notice starting_notice() {
    deskview::Notice notice;
    notice.title = "正在启动后台服务";
    notice.paragraphs = {"请稍候，后台服务就绪后会自动打开管理页面。"};
    notice.busy = true;
    return notice;
}

}  // namespace app_lib
