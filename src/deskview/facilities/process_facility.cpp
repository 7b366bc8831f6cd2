#include "deskview/app.hpp"
#include "deskview/facilities/facility_script.hpp"

namespace deskview {

namespace {

// Lets a page end the application with an exit code, or restart it.
class ProcessFacility final : public Facility {
public:
    std::string_view name() const noexcept override { return "process"; }

    std::string page_script() const override {
        return facility_script("process", R"JS({
    exit: function (code) { return invoke('exit', { code: code === undefined ? 0 : code }); },
    relaunch: function () { return invoke('restart', {}); }
  })JS");
    }

    std::optional<CommandReply> call(std::string_view operation, const Invocation& call) override {
        if (operation == "exit") {
            call.app().exit(call.arg<int>("code"));
            return CommandReply(nullptr);
        }
        if (operation == "restart") {
            call.app().restart();
            return CommandReply(nullptr);
        }
        return std::nullopt;
    }
};

}  // namespace

std::unique_ptr<Facility> process_facility() { return std::make_unique<ProcessFacility>(); }

}  // namespace deskview
