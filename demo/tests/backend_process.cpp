/*
 * Starts the back-end with posix_spawn and follows it from outside in two ways: by reading the
 * record file it appends to and by asking waitpid. wait_listening polls both, wait_exit only the
 * process, and each gives up after hang_bound. They share exit_status_, which exited_now fills
 * when it reaps the child; from then on the class neither waits for nor signals the pid, as the
 * system may give that number to another process.
 */
#include "backend_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace demo_test {
namespace {

constexpr auto poll_pause = std::chrono::milliseconds(20);

// Copies the test's own environment without the two DEMO_BACKEND variables, so values set in the
// surrounding shell neither leak in nor appear twice.
std::vector<std::string> environment_with(const std::string& mode, const std::filesystem::path& record) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with("DEMO_BACKEND_MODE=") || text.starts_with("DEMO_BACKEND_RECORD=")) continue;
        out.emplace_back(text);
    }
    if (!mode.empty()) out.push_back("DEMO_BACKEND_MODE=" + mode);
    out.push_back("DEMO_BACKEND_RECORD=" + record.string());
    return out;
}

// The result points into texts, so texts must outlive it and stay unchanged while it is in use.
// The closing null marks the end of the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

BackendProcess::BackendProcess(const std::filesystem::path& folder, const std::vector<std::string>& args,
                               const std::string& mode)
    : folder_(folder) {
    std::vector<std::string> argv_texts{INVENTORY_BACKEND_EXE};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<std::string> env_texts = environment_with(mode, folder / "record.jsonl");
    const std::string out_path = (folder / "stdout.txt").string();
    const std::string err_path = (folder / "stderr.txt").string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens these files as its descriptors 1 and 2. O_TRUNC makes the sizes count this
    // run alone, even if the folder was used before.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The vectors made by pointers are temporaries that live until this whole statement ends, so
    // they last through the call. posix_spawn returns its error number directly, with 0 for
    // success.
    const int failed = ::posix_spawn(&pid_, INVENTORY_BACKEND_EXE, &actions, nullptr, pointers(argv_texts).data(),
                                     pointers(env_texts).data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " INVENTORY_BACKEND_EXE);
}

BackendProcess::~BackendProcess() {
    if (exit_status_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

bool BackendProcess::exited_now() {
    if (exit_status_) return true;
    int status = 0;
    // WNOHANG gives 0 while the child runs, so only its own pid means that it ended. That call
    // also reaps it, and the status can be fetched just once, hence the stored copy.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    exit_status_ = status;
    return true;
}

std::optional<std::uint16_t> BackendProcess::wait_listening() {
    const auto deadline = std::chrono::steady_clock::now() + hang_bound;
    while (std::chrono::steady_clock::now() < deadline) {
        // Read the record before asking whether the process ended, so a back-end that listened
        // and then quit (exit-after) still counts as having listened.
        const auto listening = records_of("listening");
        if (!listening.empty()) return listening.front().at("port").get<std::uint16_t>();
        if (exited_now()) return std::nullopt;
        std::this_thread::sleep_for(poll_pause);
    }
    return std::nullopt;
}

std::optional<int> BackendProcess::wait_exit() {
    const auto deadline = std::chrono::steady_clock::now() + hang_bound;
    while (!exited_now()) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(poll_pause);
    }
    // A process ended by a signal has no exit code, so the caller sees the same empty result as on
    // a timeout.
    if (!WIFEXITED(*exit_status_)) return std::nullopt;
    return WEXITSTATUS(*exit_status_);
}

std::vector<nlohmann::json> BackendProcess::records() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(folder_ / "record.jsonl");
    std::string line;
    // A line still being written has no newline yet and fails to parse: it is left for next time.
    while (std::getline(in, line)) {
        // The last argument turns exceptions off: a half-written line such as {"event":"li gives a
        // discarded value instead of a throw.
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (!parsed.is_discarded()) out.push_back(std::move(parsed));
    }
    return out;
}

std::vector<nlohmann::json> BackendProcess::records_of(const std::string& event) const {
    std::vector<nlohmann::json> out;
    for (auto& record : records()) {
        // A record without an "event" key counts as "". File order is kept, so front() is the
        // oldest match and back() the newest.
        if (record.value("event", "") == event) out.push_back(std::move(record));
    }
    return out;
}

std::uintmax_t BackendProcess::stdout_size() const { return std::filesystem::file_size(folder_ / "stdout.txt"); }
std::uintmax_t BackendProcess::stderr_size() const { return std::filesystem::file_size(folder_ / "stderr.txt"); }

}  // namespace demo_test
