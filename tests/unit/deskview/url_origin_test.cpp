#include <gtest/gtest.h>

#include "deskview/url_origin.hpp"

namespace deskview {
namespace {

struct OriginCase {
    const char* url;
    const char* origin;
};

class Origin : public testing::TestWithParam<OriginCase> {};

TEST_P(Origin, IsTheSchemeHostAndPortTheEngineWouldConnectTo) {
    EXPECT_EQ(origin_of(GetParam().url), GetParam().origin) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Origin,
    testing::Values(OriginCase{"http://localhost:8188", "http://localhost:8188"},
                    OriginCase{"http://localhost:8188/orders?page=2#top", "http://localhost:8188"},
                    OriginCase{"HTTP://LocalHost:8188/", "http://localhost:8188"},
                    OriginCase{"http://127.0.0.1:8188/api", "http://127.0.0.1:8188"},
                    OriginCase{"http://[::1]:8188/", "http://[::1]:8188"},
                    OriginCase{"https://example.com/a", "https://example.com"},
                    // The part before '@' is a user name, not the host.
                    OriginCase{"http://localhost:8188@example.com/", "http://example.com"},
                    OriginCase{"http://a@b@localhost:8188/", "http://localhost:8188"},
                    OriginCase{"http://localhost:8188\\@example.com/", "http://localhost:8188"},
                    OriginCase{"blob:http://localhost:8188/3f2a-11", "http://localhost:8188"},
                    OriginCase{"about:blank", ""}, OriginCase{"data:text/html,<p>x</p>", ""},
                    OriginCase{"mailto:sales@example.com", ""}, OriginCase{"", ""},
                    OriginCase{"http://localhost:81x8/", ""}, OriginCase{"http://localhost:/", ""},
                    OriginCase{"http:///path", ""}, OriginCase{"http://[::1/", ""},
                    OriginCase{"1http://localhost:8188/", ""}));

}  // namespace
}  // namespace deskview
