#include <fmt/format.h>

#include "deskview/app.hpp"
#include "deskview/facilities/facility_script.hpp"
#include "platform/system.hpp"

namespace deskview {

namespace {

// Opens addresses with the system's default handler. By default it opens only web, mail and
// telephone addresses, and its page script sends such links with target "_blank" to it instead
// of letting the web view handle them.
class ShellFacility final : public Facility {
public:
    std::string_view name() const noexcept override { return "shell"; }

    std::string page_script() const override {
        return facility_script("shell", R"JS({
    open: function (path) { return invoke('open', { path: String(path) }); }
  })JS",
                               R"JS(document.addEventListener('click', function (event) {
    var link = event.target && event.target.closest ? event.target.closest('a') : null;
    if (!link || link.target !== '_blank') return;
    var href = link.href || '';
    if (!/^(https?:\/\/|mailto:|tel:)/i.test(href)) return;
    event.preventDefault();
    root.shell.open(href).catch(function () {});
  }, true);)JS");
    }

    std::optional<CommandReply> call(std::string_view operation, const Invocation& call) override {
        if (operation != "open") return std::nullopt;
        const auto path = call.arg<std::string>("path");
        if (!openable(path)) return CommandReply(CommandError{fmt::format("shell open scope refuses {}", path)});
        if (auto opened = platform::open_url(path); !opened) return CommandReply(CommandError{opened.error().message});
        return CommandReply(nullptr);
    }

private:
    static bool openable(std::string_view address) {
        for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"})
            if (address.starts_with(scheme) && address.size() > scheme.size()) return true;
        return false;
    }
};

}  // namespace

std::unique_ptr<Facility> shell_facility() { return std::make_unique<ShellFacility>(); }

}  // namespace deskview
