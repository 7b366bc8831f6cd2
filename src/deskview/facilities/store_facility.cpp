#include <fmt/format.h>

#include <fstream>
#include <map>

#include "deskview/app.hpp"
#include "deskview/facilities/facility_script.hpp"
#include "platform/file.hpp"

namespace deskview {

namespace {

// A key-value store per file name, kept as JSON files in the application data folder.
class StoreFacility final : public Facility {
public:
    std::string_view name() const noexcept override { return "store"; }

    std::string page_script() const override {
        return facility_script("store", R"JS({
    load: function (path) { return invoke('load', { path: path }); },
    get: function (path, key) { return invoke('get', { path: path, key: key }); },
    set: function (path, key, value) { return invoke('set', { path: path, key: key, value: value }); },
    delete: function (path, key) { return invoke('delete', { path: path, key: key }); },
    save: function (path) { return invoke('save', { path: path }); }
  })JS");
    }

    std::optional<CommandReply> call(std::string_view operation, const Invocation& call) override {
        if (operation != "load" && operation != "get" && operation != "set" && operation != "delete" &&
            operation != "save")
            return std::nullopt;
        const auto name = call.arg<std::string>("path");
        // A page names a store, never a place on disk: plain file names only.
        if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos ||
            name.find('\0') != std::string::npos)
            return CommandReply(CommandError{fmt::format("invalid store name {}", name)});
        const auto folder = call.app().app_data_dir();
        if (!folder) return CommandReply(CommandError{folder.error().message});
        const auto file = folder.value() / name;
        auto& store = stores_.try_emplace(name, read(file)).first->second;

        if (operation == "load") return CommandReply(nlohmann::ordered_json(store));
        if (operation == "get") {
            const auto key = call.arg<std::string>("key");
            return CommandReply(nlohmann::ordered_json(store.contains(key) ? store[key] : nlohmann::json()));
        }
        if (operation == "set") {
            store[call.arg<std::string>("key")] = call.arg<nlohmann::json>("value");
            return CommandReply(nullptr);
        }
        if (operation == "delete") return CommandReply(store.erase(call.arg<std::string>("key")) > 0);
        (void)platform::create_private_directories(folder.value());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << store.dump(2);
        if (!out) return CommandReply(CommandError{fmt::format("failed to save store {}", name)});
        return CommandReply(nullptr);
    }

private:
    static nlohmann::json read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        auto value = in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json::object();
        return value.is_object() ? value : nlohmann::json::object();
    }

    std::map<std::string, nlohmann::json> stores_;
};

}  // namespace

std::unique_ptr<Facility> store_facility() { return std::make_unique<StoreFacility>(); }

}  // namespace deskview
