#include <gtest/gtest.h>

#include "deskview/gate.hpp"
#include "deskview/local_pages.hpp"

namespace deskview {
namespace {

PageTable test_pages() { return {{"index.html", {"text/html", "<p>local</p>"}}}; }

struct GateCase {
    const char* what;
    std::string command;
    std::string origin;
    std::string window = "main";
    bool allowed;
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << c.what; }

class EmptyGrantGate : public testing::TestWithParam<GateCase> {};

TEST_P(EmptyGrantGate, AdmitsOnlyOwnCommandsFromLocalPages) {
    const PermissionGrant grant;
    const PageTable pages = test_pages();
    const CommandGate gate(grant, pages, kLocalPageBase);
    const auto& c = GetParam();
    const auto refusal = gate.check(c.command, {c.window, c.origin});
    if (c.allowed) {
        EXPECT_FALSE(refusal.has_value()) << c.what;
    } else {
        ASSERT_TRUE(refusal.has_value()) << c.what;
        EXPECT_EQ(*refusal, "Command " + c.command + " not allowed by ACL") << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmptyGrantGate,
    testing::Values(
        GateCase{"own command, local page", "get_sidecar_status", "deskview://localhost/index.html", "main", true},
        GateCase{"query and fragment do not change the page", "app_version",
                 "deskview://localhost/index.html?a=1#top", "main", true},
        GateCase{"unknown own command still reaches the handler", "App_Version", "deskview://localhost/index.html",
                 "main", true},
        GateCase{"the base address is the index page, as the runtimes serve it", "app_version",
                 "deskview://localhost/", "main", true},
        GateCase{"back-end page", "get_sidecar_status", "http://localhost:8188/", "main", false},
        GateCase{"back-end page, stop", "stop_sidecar", "http://localhost:8188", "main", false},
        GateCase{"blank page", "app_version", "about:blank", "main", false},
        GateCase{"no document yet", "app_version", "", "main", false},
        GateCase{"local scheme, page not in the table", "app_version", "deskview://localhost/other.html", "main",
                 false},
        GateCase{"look-alike host", "app_version", "deskview://localhost.example/index.html", "main", false},
        GateCase{"facility operation from a local page", "log:log", "deskview://localhost/index.html", "main", false},
        GateCase{"facility operation from the back-end page", "shell:open", "http://localhost:8188", "main", false},
        GateCase{"process exit from a local page", "process:exit", "deskview://localhost/index.html", "main",
                 false}),
    [](const auto& param) { return "case" + std::to_string(param.index); });

TEST(Gate, GrantEntriesAdmitByOriginAndWindowAndDenialsWin) {
    PermissionGrant grant;
    grant.allowed.push_back({"log:log", {"main"}, {{PageOrigin::Kind::local, ""}}});
    grant.allowed.push_back({"app_version", {}, {{PageOrigin::Kind::remote, "http://localhost:8188/*"}}});
    grant.allowed.push_back({"stop_sidecar", {}, {{PageOrigin::Kind::remote, "http://localhost:8188/*"}}});
    grant.denied.push_back({"stop_sidecar", {}, {{PageOrigin::Kind::remote, "http://localhost:8188/*"}}});
    const PageTable pages = test_pages();
    const CommandGate gate(grant, pages, kLocalPageBase);

    EXPECT_FALSE(gate.check("log:log", {"main", "deskview://localhost/index.html"}));
    EXPECT_TRUE(gate.check("log:log", {"other", "deskview://localhost/index.html"})) << "window not granted";
    EXPECT_TRUE(gate.check("log:log", {"main", "http://localhost:8188/"})) << "local grant is not remote";
    EXPECT_FALSE(gate.check("app_version", {"main", "http://localhost:8188/"}));
    EXPECT_TRUE(gate.check("app_version", {"main", "http://localhost:8189/"}));
    EXPECT_TRUE(gate.check("stop_sidecar", {"main", "http://localhost:8188/"})) << "denied wins over allowed";
}

// Each runtime serves the table at its own base; the gate must class by that base and no other.
TEST(Gate, ClassesPagesByTheRuntimesOwnBase) {
    const PermissionGrant grant;
    const PageTable pages = test_pages();
    const CommandGate gate(grant, pages, "https://deskview.localhost/");
    EXPECT_FALSE(gate.check("app_version", {"main", "https://deskview.localhost/index.html"}));
    EXPECT_FALSE(gate.check("app_version", {"main", "https://deskview.localhost/"}));
    EXPECT_TRUE(gate.check("app_version", {"main", "deskview://localhost/index.html"})) << "another runtime's base";
    EXPECT_TRUE(gate.check("app_version", {"main", "https://deskview.localhost.example/index.html"}));
    EXPECT_TRUE(gate.check("app_version", {"main", "http://deskview.localhost/index.html"})) << "scheme matters";
}

TEST(LocalPages, OneLookupForEveryAddressOfAPage) {
    const PageTable pages = {{"index.html", {"text/html", "index"}}, {"a/b.js", {"text/javascript", "b"}}};
    struct {
        const char* url;
        const char* content;  // null: not a page of ours
    } cases[] = {
        {"deskview://localhost/", "index"},
        {"deskview://localhost/index.html", "index"},
        {"deskview://localhost/?x=1", "index"},
        {"deskview://localhost/#top", "index"},
        {"deskview://localhost/a/b.js?v=2", "b"},
        {"deskview://localhost/missing.html", nullptr},
        {"deskview://localhost", nullptr},
        {"deskview://localhostile/index.html", nullptr},
        {"about:blank", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const PageFile* page = find_local_page(c.url, kLocalPageBase, pages);
        if (c.content == nullptr) {
            EXPECT_EQ(page, nullptr) << c.url;
        } else {
            ASSERT_NE(page, nullptr) << c.url;
            EXPECT_EQ(page->content, c.content) << c.url;
        }
    }
    EXPECT_EQ(find_local_page("deskview://localhost/", "", pages), nullptr) << "no base, no local pages";
}

TEST(Gate, GlobMatch) {
    struct {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"*", "", true},
        {"*", "anything", true},
        {"http://localhost:8188/*", "http://localhost:8188/", true},
        {"http://localhost:8188/*", "http://localhost:8188", false},
        {"http://*.example/*", "http://a.b.example/x", true},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"exact", "exact", true},
        {"exact", "exactly", false},
    };
    for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
}

}  // namespace
}  // namespace deskview
