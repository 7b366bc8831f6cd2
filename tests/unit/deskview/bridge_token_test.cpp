// The GTK bridge's mark: messages of the top frame's bridge script carry it, a sub-frame's cannot,
// and those are refused whatever they ask.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "deskview/bridge.hpp"
#include "deskview/gtk/bridge_token.hpp"

namespace deskview {
namespace {

TEST(BridgeToken, OnlyTheExactMarkIsTakenOff) {
    const std::string& token = bridge_token();
    ASSERT_GE(token.size(), 32u);
    EXPECT_EQ(without_bridge_token(token + "\n{\"cmd\":\"app_version\"}"), "{\"cmd\":\"app_version\"}");
    std::string guessed = token;
    guessed.back() = guessed.back() == '0' ? '1' : '0';
    const std::string refused[] = {
        "{\"cmd\":\"app_version\"}",                  // a sub-frame posting as the page would
        guessed + "\n{\"cmd\":\"app_version\"}",      // one character off
        token + "{\"cmd\":\"app_version\"}",          // no separator
        token.substr(0, 16) + "\n{\"cmd\":\"x\"}",    // a part of it
        token,                                        // nothing after it
        "",
    };
    for (const auto& text : refused) EXPECT_FALSE(without_bridge_token(text)) << text;
}

TEST(BridgeToken, IsTheSameForTheWholeProcess) { EXPECT_EQ(&bridge_token(), &bridge_token()); }

TEST(RefusedMessage, GetsTheGatesRefusalWithTheNameAsSent) {
    const auto reply = nlohmann::json::parse(refuse_message(R"({"cmd":"app_version","args":{}})"));
    EXPECT_EQ(reply, nlohmann::json::parse(R"({"ok":false,"error":"Command app_version not allowed by ACL"})"));
    const auto facility = nlohmann::json::parse(refuse_message(R"({"cmd":"store:set"})"));
    EXPECT_EQ(facility["error"], "Command store:set not allowed by ACL");
    const auto garbage = nlohmann::json::parse(refuse_message("not json"));
    EXPECT_EQ(garbage["ok"], false);
}

}  // namespace
}  // namespace deskview
