// The built inventory-backend, started as the shell starts it, on a port the system picks and with
// a data folder whose path holds a blank and Chinese characters.

#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "backend_process.hpp"

namespace demo_test {
namespace {

using nlohmann::json;

// Gives each test a temporary folder of its own and at most one running back-end. The order of the
// members matters: backend_ is declared after temp_ and so destroyed first, which ends the process
// before the folder's owner goes.
class BackendTest : public ::testing::Test {
protected:
    // Not created beforehand: the back-end has to make it.
    std::filesystem::path data_dir() const { return temp_.path() / "库存 数据" / "门店 一"; }
    std::filesystem::path data_file() const { return data_dir() / "inventory.json"; }

    // Port 0 lets the system choose a free port, so tests running side by side do not collide; the
    // chosen one is read from the "listening" record.
    std::vector<std::string> shell_args() const {
        return {"--port", "0", "--data-dir", data_dir().string(), "--no-heartbeat-exit"};
    }

    // Empty args stand for shell_args(), so a start with no arguments at all cannot be asked for
    // here. A second call destroys the earlier back-end before it makes the new one, and the
    // reference returned before is then no longer valid.
    BackendProcess& start(const std::string& mode = "", std::vector<std::string> args = {}) {
        backend_.emplace(temp_.path(), args.empty() ? shell_args() : args, mode);
        return *backend_;
    }

    // Starts the back-end and returns a client for its port.
    httplib::Client start_serving(const std::string& mode = "") {
        const auto port = start(mode).wait_listening();
        // GoogleTest's ASSERT macros need a function returning void, so this one throws; the
        // exception is reported as a failure of the running test.
        if (!port) throw std::runtime_error("the back-end never listened");
        httplib::Client client("127.0.0.1", *port);
        client.set_connection_timeout(std::chrono::seconds(5));
        client.set_read_timeout(std::chrono::seconds(10));
        return client;
    }

    void write_data_file(const std::string& text) const {
        std::filesystem::create_directories(data_dir());
        // The temporary stream is closed at the end of this statement, so the whole text is in the
        // file before a back-end is started on it. Binary mode lets read_data_file compare exact
        // bytes.
        std::ofstream(data_file(), std::ios::binary) << text;
    }

    std::string read_data_file() const {
        std::ifstream in(data_file(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TempDir temp_;
    std::optional<BackendProcess> backend_;
};

TEST_F(BackendTest, ServesHealthPageAndDemoDataFromANewDataFolder) {
    auto client = start_serving();

    const auto health = client.Get("/api/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->get_header_value("Content-Type"), "application/json");
    // Compared as parsed JSON, so spacing does not matter.
    EXPECT_EQ(json::parse(health->body), json({{"status", "ok"}}));

    const auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<title>进销存管理系统</title>"), std::string::npos);
    EXPECT_NE(page->body.find(R"(<a id="external-link" href="https://example.com/help" target="_blank">)"),
              std::string::npos);

    // The receipt the page's link opens: sized for an 80 mm roll, printing itself and closing.
    const auto receipt = client.Get("/receipt");
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->status, 200);
    EXPECT_NE(receipt->body.find("@page { size: 80mm 150mm;"), std::string::npos);
    EXPECT_NE(receipt->body.find("window.print(); window.close();"), std::string::npos);
    EXPECT_NE(page->body.find(R"(<button id="print-receipt" type="button">)"), std::string::npos);
    EXPECT_NE(page->body.find("window.open('/receipt'"), std::string::npos);

    // The demo data was written to the new folder, and the API serves what the file holds.
    ASSERT_TRUE(std::filesystem::is_regular_file(data_file()));
    // The file is the reference: both API answers must equal its lists, and the size checks below
    // then hold for the answers too.
    const json stored = json::parse(read_data_file());
    const auto products = client.Get("/api/products");
    const auto movements = client.Get("/api/movements");
    ASSERT_TRUE(products && movements);
    EXPECT_EQ(json::parse(products->body), stored.at("products"));
    EXPECT_EQ(json::parse(movements->body), stored.at("movements"));
    EXPECT_GE(stored.at("products").size(), 10u);
    EXPECT_LE(stored.at("products").size(), 15u);
    EXPECT_GE(stored.at("movements").size(), 8u);
    EXPECT_LE(stored.at("movements").size(), 10u);

    const auto missing = client.Get("/api/nothing-here");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(BackendTest, RecordsItsStartAndEveryRequestWithExactlyTheHeadersSent) {
    auto client = start_serving();
    ASSERT_TRUE(client.Get("/api/health", {{"X-Probe", "1"}}));

    const auto starts = backend_->records_of("start");
    // Exactly one start record also shows that the file holds this run alone.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].at("argv"), json(shell_args()));
    EXPECT_EQ(starts[0].at("pid"), backend_->pid());
    EXPECT_EQ(starts[0].at("cwd"), std::filesystem::current_path().string());

    // Read right after the answer, without polling: the test relies on a request being recorded
    // before its answer reaches the client. The count of 1 also shows that waiting for the port
    // makes no request of its own.
    const auto requests = backend_->records_of("request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].at("method"), "GET");
    EXPECT_EQ(requests[0].at("path"), "/api/health");
    // Only what the client put on the wire: none of the addresses the server library adds.
    const json& headers = requests[0].at("headers");
    EXPECT_EQ(headers.value("X-Probe", ""), "1");
    EXPECT_TRUE(headers.contains("Host"));
    for (const char* added : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
        EXPECT_FALSE(headers.contains(added)) << added;
    }
}

TEST_F(BackendTest, KeepsAnExistingDataFileAndEscapesItsTextInThePage) {
    // The name carries a tag and an ampersand to bring out the escaping, and a stock of 1 against
    // a safety stock of 5 must bring out the 低库存 mark.
    const std::string data = R"({"products":[{"code":"X-1","name":"<script>alert(1)</script> & 笔","model":"m",
        "unit":"个","stock":1,"safety_stock":5,"unit_price":2.5}],"movements":[]})";
    write_data_file(data);
    auto client = start_serving();

    const auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body.find("<script>alert(1)</script>"), std::string::npos);
    EXPECT_NE(page->body.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; 笔"), std::string::npos);
    EXPECT_NE(page->body.find("低库存"), std::string::npos);
    // Byte for byte, so loading the file and saving it in another layout would fail here, even
    // with the same data.
    EXPECT_EQ(read_data_file(), data);
}

TEST_F(BackendTest, RefusesToStartOnADataFileItCannotRead) {
    // Well-formed JSON, but the product has only a code and there is no movements list, so the
    // refusal concerns the content's shape and not its syntax.
    const std::string broken = R"({"products": [ {"code": "X-1"} ]})";
    write_data_file(broken);
    // Code 1 is a failed start; BadStartTest expects 2 for wrong arguments or modes.
    EXPECT_EQ(start().wait_exit(), 1);
    EXPECT_TRUE(backend_->records_of("listening").empty());
    // The refused file must be left as it was, not replaced with demo data.
    EXPECT_EQ(read_data_file(), broken);
}

TEST_F(BackendTest, UnhealthyAnswers503FirstThen200) {
    auto client = start_serving("unhealthy:1");
    const auto first = client.Get("/api/health");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 503);

    int status = first->status;
    const auto deadline = std::chrono::steady_clock::now() + hang_bound;
    // How long the 503 phase lasts is left open: the loop asks again every 100 ms until another
    // status comes or hang_bound runs out. A status other than 200 also ends the loop, and then
    // fails the check below.
    while (status == 503 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto next = client.Get("/api/health");
        ASSERT_TRUE(next);
        status = next->status;
    }
    EXPECT_EQ(status, 200);
}

TEST_F(BackendTest, NoContentAnswers204ToHealthButStillServesThePage) {
    auto client = start_serving("no-content");
    // Asked twice, to show that 204 is the lasting answer and not just the first one, as 503 is in
    // the unhealthy mode.
    for (int i = 0; i < 2; ++i) {
        const auto health = client.Get("/api/health");
        ASSERT_TRUE(health);
        EXPECT_EQ(health->status, 204);
    }
    const auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
}

TEST_F(BackendTest, HangAcceptsConnectionsButNeverAnswers) {
    // Does not use start_serving, whose client waits 10 seconds for a read. With 500 ms, the three
    // attempts below take about 1.5 seconds instead of 30.
    const auto port = start("hang").wait_listening();
    ASSERT_TRUE(port);
    httplib::Client client("127.0.0.1", *port);
    client.set_read_timeout(std::chrono::milliseconds(500));
    // Each attempt connects (so the error is a read, not a refused connection) and gets nothing.
    for (int i = 0; i < 3; ++i) {
        const auto result = client.Get("/api/health");
        EXPECT_FALSE(result);
        EXPECT_EQ(result.error(), httplib::Error::Read);
    }
}

TEST_F(BackendTest, FloodWritesBothStreamsInFullThenServes) {
    auto client = start_serving("flood:2");
    // 2,097,152 bytes for each stream. The sizes are checked as soon as the port is known, so the
    // flood must be complete before the back-end reports that it listens; "at least" leaves room
    // for other output.
    constexpr std::uintmax_t two_mib = 2 * 1024 * 1024;
    EXPECT_GE(backend_->stdout_size(), two_mib);
    EXPECT_GE(backend_->stderr_size(), two_mib);
    const auto health = client.Get("/api/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
}

TEST_F(BackendTest, BindDelayHoldsThePortBackAtLeastThatLong) {
    // Taken before the process is started, so a slow machine can only lengthen the measured time
    // and never make the lower bound fail.
    const auto spawned = std::chrono::steady_clock::now();
    ASSERT_TRUE(start("bind-delay:1").wait_listening());
    EXPECT_GE(std::chrono::steady_clock::now() - spawned, std::chrono::seconds(1));
}

TEST_F(BackendTest, ExitAfterServesThenEndsByItself) {
    auto client = start_serving("exit-after:1");
    const auto health = client.Get("/api/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    // 0 means it ended normally; after a signal wait_exit would return nothing.
    EXPECT_EQ(backend_->wait_exit(), 0);
}

// The parent pid of `pid`, from /proc; -1 if it is gone.
pid_t parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // The /proc entry goes away once a process has been reaped, so a failed read means that it is
    // gone.
    if (!std::getline(stat, line)) return -1;
    // The name in parentheses may hold blanks; the state and the parent pid follow the last ')'.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    // For a line like "42 (a b) S 7 1", what is left after the last ')' is " S 7 1", which gives
    // state S and parent 7.
    char state = 0;
    pid_t parent = -1;
    rest >> state >> parent;
    return parent;
}

TEST_F(BackendTest, GrandchildLeavesAChildAndASetsidGrandchildRunning) {
    auto client = start_serving("grandchild");
    // Read without waiting, so the descendants must be on record before the back-end reports that
    // it listens.
    const auto records = backend_->records_of("descendants");
    ASSERT_EQ(records.size(), 1u);
    const pid_t child = records[0].at("child").get<pid_t>();
    const pid_t grandchild = records[0].at("setsid_grandchild").get<pid_t>();
    // Nobody else would end them once the test is over, whatever it found.
    struct KillAtEnd {
        std::vector<pid_t> pids;
        // Runs when the test body is left, by whatever path. BackendProcess ends only the process
        // it started itself, not that one's descendants.
        ~KillAtEnd() {
            for (const pid_t pid : pids) ::kill(pid, SIGKILL);
        }
    } kill_at_end{{child, grandchild}};

    // The parent checks have to come before the back-end is killed: the system gives an orphaned
    // child a new parent, and this comparison would then fail.
    EXPECT_EQ(parent_of(child), backend_->pid());
    EXPECT_NE(parent_of(grandchild), -1);
    EXPECT_NE(parent_of(grandchild), backend_->pid());  // double-forked away
    EXPECT_EQ(::getsid(grandchild), grandchild);        // leads its own session
    EXPECT_NE(::getsid(child), child);

    // They outlive the back-end: that is what the shell has to deal with.
    ::kill(backend_->pid(), SIGKILL);
    // This also waits until the back-end is really gone and reaped, so the two checks below look
    // at the descendants after its end.
    EXPECT_FALSE(backend_->wait_exit());  // ended by the signal
    // Signal 0 delivers nothing; a return of 0 just tells that the process exists.
    EXPECT_EQ(::kill(child, 0), 0);
    EXPECT_EQ(::kill(grandchild, 0), 0);
}

TEST_F(BackendTest, ExitModeEndsAtOnceWithItsCode) {
    // Waiting for the exit first means that the record is final when it is read below.
    EXPECT_EQ(start("exit:3").wait_exit(), 3);
    EXPECT_EQ(backend_->records_of("start").size(), 1u);
    EXPECT_TRUE(backend_->records_of("listening").empty());
}

// One row of the load-beacon test: mode is what the back-end is started with, beacon whether the
// page and /api/loaded must then show the feature.
struct BeaconCase {
    const char* name;
    const char* mode;
    bool beacon;
};

// GoogleTest finds this by argument type and prints the case's name; without it a failure would
// show the struct's raw bytes.
void PrintTo(const BeaconCase& beacon, std::ostream* out) { *out << beacon.name; }

class LoadBeaconTest : public BackendTest, public ::testing::WithParamInterface<BeaconCase> {};

// A benchmark waits for /api/loaded in the record: only a page served with load-beacon may ask for
// it, and it is recorded like every request.
TEST_P(LoadBeaconTest, PageAsksForLoadedOnlyWithTheToken) {
    auto client = start_serving(GetParam().mode);
    const auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body.find("/api/loaded") != std::string::npos, GetParam().beacon);

    // The test makes this request itself, as an HTTP client fetches the page without running its
    // script.
    const auto loaded = client.Get("/api/loaded");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->status, GetParam().beacon ? 204 : 404);
    // A 204 comes without a body, while the 404 is expected to bring one, so emptiness must match
    // beacon in both cases.
    EXPECT_EQ(loaded->body.empty(), GetParam().beacon);
    const auto requests = backend_->records_of("request");
    ASSERT_FALSE(requests.empty());
    // Requests are recorded in order, so the last one is the request just made, after the one for
    // the page.
    EXPECT_EQ(requests.back().at("path"), "/api/loaded");
}

// The empty first argument leaves out the suite prefix, and the function at the end names each
// case in place of a number. The second mode joins two tokens with a comma, so it also covers a
// combined list.
INSTANTIATE_TEST_SUITE_P(, LoadBeaconTest,
                         ::testing::Values(BeaconCase{"Plain", "", false},
                                           BeaconCase{"WithBeacon", "bind-delay:0,load-beacon", true}),
                         [](const ::testing::TestParamInfo<BeaconCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

// One start that must be refused; name becomes part of the test's name, so it may hold only
// letters, digits and underscores.
struct BadStart {
    const char* name;
    const char* mode;
    std::vector<std::string> args;  // empty: the shell's own arguments
};

void PrintTo(const BadStart& start, std::ostream* out) { *out << start.name; }

class BadStartTest : public BackendTest, public ::testing::WithParamInterface<BadStart> {};

TEST_P(BadStartTest, ExitsWithUsageCodeWithoutListening) {
    // The exit is awaited before the record is read, so a "listening" line cannot turn up after
    // the check.
    EXPECT_EQ(start(GetParam().mode, GetParam().args).wait_exit(), 2);
    EXPECT_TRUE(backend_->records_of("listening").empty());
}

// UnknownMode puts a valid token before the unknown one, so a good start of the list must not be
// enough. PortOutOfRange uses 70000, above 65535, the largest number a 16-bit port can hold.
INSTANTIATE_TEST_SUITE_P(
    , BadStartTest,
    ::testing::Values(BadStart{"UnknownMode", "unhealthy:1,teleport", {}},
                      BadStart{"ModeMissingItsNumber", "exit", {}},
                      BadStart{"UnknownArgument", "", {"--port", "0", "--verbose"}},
                      BadStart{"MissingPort", "", {"--data-dir", "x", "--no-heartbeat-exit"}},
                      BadStart{"PortOutOfRange", "", {"--port", "70000"}}),
    [](const ::testing::TestParamInfo<BadStart>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace demo_test
