#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>

#include "app_harness.hpp"
#include "deskview/bridge.hpp"
#include "deskview/mutex.hpp"

namespace deskview {
namespace {

using nlohmann::json;
using test_app::Harness;

constexpr const char* kLocal = "deskview://localhost/index.html";
constexpr const char* kBackendPage = "http://localhost:8188/";

struct Counter {
    int value = 0;
};

// An application with the four facilities and two commands: "echo" answers its `text`
// argument, "count" bumps a counter in the managed state, "fail" throws while holding it.
class BridgeTest : public testing::Test {
protected:
    void SetUp() override {
        auto built = h.builder()
                         .facility(process_facility())
                         .facility(store_facility())
                         .facility(shell_facility())
                         .facility(log_facility(test_app::file_log()))
                         .manage<Mutex<Counter>>()
                         .invoke_handler([this](const Invocation& call) -> std::optional<CommandReply> {
                             ++handler_calls;
                             if (call.name() == "echo") return CommandReply(call.arg<std::string>("text"));
                             if (call.name() == "count") {
                                 auto counter = call.app().state<Mutex<Counter>>().lock();
                                 return CommandReply(++counter->value);
                             }
                             if (call.name() == "fail") {
                                 auto counter = call.app().state<Mutex<Counter>>().lock();
                                 throw std::runtime_error("broken");
                             }
                             return std::nullopt;
                         })
                         // Windows are made by the loop: run it until they are ready.
                         .setup([](App& a) { a.exit(0); })
                         .build(test_app::test_context());
        ASSERT_TRUE(built) << built.error().message;
        app = std::move(built).value();
        ASSERT_TRUE(app->run());
        window = h.runtime->window("main");
        ASSERT_NE(window, nullptr);
    }

    json call(const std::string& origin, const json& message) { return json::parse(window->post_message(origin, message.dump())); }
    json raw(const std::string& origin, std::string_view text) { return json::parse(window->post_message(origin, text)); }

    Harness h;
    std::unique_ptr<App> app;
    HeadlessWindow* window = nullptr;
    int handler_calls = 0;
};

TEST_F(BridgeTest, LocalPageReachesTheApplicationsCommands) {
    EXPECT_EQ(call(kLocal, {{"cmd", "echo"}, {"args", {{"text", "你好"}}}}), (json{{"ok", true}, {"value", "你好"}}));
    EXPECT_EQ(call(kLocal, {{"cmd", "count"}}), (json{{"ok", true}, {"value", 1}}));
}

TEST_F(BridgeTest, RefusalsReachNoHandlerWhateverTheArguments) {
    struct {
        const char* origin;
        json message;
        const char* refusal;
    } cases[] = {
        {kBackendPage, {{"cmd", "count"}}, "Command count not allowed by ACL"},
        {"about:blank", {{"cmd", "count"}}, "Command count not allowed by ACL"},
        {kBackendPage, {{"cmd", "echo"}, {"args", {{"wrong", 1}}}}, "Command echo not allowed by ACL"},
        {kBackendPage, {{"cmd", "nope"}}, "Command nope not allowed by ACL"},
        {kLocal, {{"cmd", "log:log"}, {"args", {{"level", 3}, {"message", "x"}}}}, "Command log:log not allowed by ACL"},
        {kBackendPage, {{"cmd", "log:log"}}, "Command log:log not allowed by ACL"},
        {kLocal, {{"cmd", "process:exit"}, {"args", {{"code", 0}}}}, "Command process:exit not allowed by ACL"},
        {kLocal, {{"cmd", "shell:open"}, {"args", {{"path", "https://example.com"}}}},
         "Command shell:open not allowed by ACL"},
        {kBackendPage, {{"cmd", "store:set"}}, "Command store:set not allowed by ACL"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.origin, c.message), (json{{"ok", false}, {"error", c.refusal}})) << c.message.dump();
    EXPECT_EQ(handler_calls, 0);
    EXPECT_EQ(app->state<Mutex<Counter>>().lock()->value, 0);
    EXPECT_EQ(h.log_text().find("webview"), std::string::npos) << "no page record was logged";
}

TEST_F(BridgeTest, ArgumentErrorsAndUnknownCommandsGetTheBridgesOwnAnswers) {
    const auto missing = call(kLocal, {{"cmd", "echo"}});
    EXPECT_EQ(missing["error"], "invalid args `text` for command `echo`: command echo missing required key text");
    const auto wrong = call(kLocal, {{"cmd", "echo"}, {"args", {{"text", 5}}}});
    EXPECT_FALSE(wrong["ok"].get<bool>());
    EXPECT_TRUE(wrong["error"].get<std::string>().starts_with("invalid args `text` for command `echo`: "));
    EXPECT_EQ(call(kLocal, {{"cmd", "Echo"}}), (json{{"ok", false}, {"error", "command Echo not found"}}));
}

TEST_F(BridgeTest, MalformedMessagesAreAnsweredAndChangeNothing) {
    const std::string huge = R"({"cmd":"count","args":{"pad":")" + std::string(kMaxMessageBytes, 'x') + R"("}})";
    for (std::string_view text : {std::string_view("not json"), std::string_view(""), std::string_view("[1,2]"),
                                  std::string_view(R"({"args":{}})"), std::string_view(R"({"cmd":5})"),
                                  std::string_view(R"({"cmd":"count","args":[1]})"),
                                  std::string_view(R"({"cmd":"count","args":"x"})"), std::string_view(R"({"cmd":""})"),
                                  std::string_view("{\"cmd\":\"count\"\xff}"), std::string_view(huge)}) {
        EXPECT_EQ(raw(kLocal, text), (json{{"ok", false}, {"error", "invalid page message"}})) << text.substr(0, 60);
    }
    EXPECT_EQ(handler_calls, 0);
}

TEST_F(BridgeTest, ACommandThatThrowsAnswersAnErrorAndPoisonsTheStateItHeld) {
    const auto reply = call(kLocal, {{"cmd", "fail"}});
    EXPECT_EQ(reply, (json{{"ok", false}, {"error", "command failed: broken"}}));
    EXPECT_TRUE(app->state<Mutex<Counter>>().poisoned());
    EXPECT_DEATH((void)app->state<Mutex<Counter>>().lock(), "poisoned");
}

TEST(MessageDecoder, RandomInputNeverCrashesIt) {
    // Bounded random search: raw bytes, then mutations of a valid message.
    std::mt19937 rng(20261215);
    const std::string valid = R"({"cmd":"echo","args":{"text":"a","n":[1,2,{"x":null}]}})";
    std::uniform_int_distribution<int> byte(0, 255), coin(0, 3);
    for (int round = 0; round < 20000; ++round) {
        std::string input;
        if (coin(rng) == 0) {
            input.resize(static_cast<std::size_t>(byte(rng)));
            for (char& c : input) c = static_cast<char>(byte(rng));
        } else {
            input = valid;
            for (int edits = 1 + coin(rng); edits > 0; --edits) {
                std::uniform_int_distribution<std::size_t> at(0, input.size());
                const auto pos = at(rng);
                switch (coin(rng)) {
                    case 0: input.insert(pos, 1, static_cast<char>(byte(rng))); break;
                    case 1: if (pos < input.size()) input.erase(pos, 1); break;
                    case 2: if (pos < input.size()) input[pos] = static_cast<char>(byte(rng)); break;
                    default: input.insert(pos, input.substr(0, pos)); break;
                }
            }
        }
        const auto decoded = decode_message(input);
        if (decoded) {
            EXPECT_FALSE(decoded->command.empty());
            EXPECT_TRUE(decoded->args.is_object());
        }
    }
}

}  // namespace
}  // namespace deskview
