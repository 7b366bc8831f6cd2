#pragma once
// A response made by the environment's CreateWebResourceResponse, and how the double knows it
// again when a handler hands it back through put_Response.

#include <objidl.h>

#include <optional>
#include <string>

#include "com.hpp"
#include "deskview/webview2/webview2_interfaces.hpp"
#include "record.hpp"

namespace engine_double {

// An interface only the double's own responses answer: the engine takes back only responses it
// made itself.
struct OwnResponse : IUnknown {
    static constexpr GUID iid{0xE30AAED0, 0xFF12, 0x42C4, {0xB3, 0xBA, 0x46, 0x18, 0x18, 0xB9, 0xC7, 0x78}};
};

class Response final : public ComObject<deskview::webview2::ICoreWebView2WebResourceResponse, OwnResponse> {
public:
    Response(IStream* content, int status, std::wstring reason, std::wstring headers)
        : content_(ComRef<IStream>::share(content)), status_(status), reason_(std::move(reason)),
          headers_(std::move(headers)) {}

    // The double's own response behind `response`, or null for anything else.
    [[nodiscard]] static ComRef<Response> recognise(IUnknown* response);

    // The fields of the "resource" event: status, reason, headers and the body, read from the
    // stream's current position to its end as the engine reads it.
    [[nodiscard]] Json describe() const;

private:
    ComRef<IStream> content_;
    int status_;
    std::wstring reason_;
    std::wstring headers_;
};

}  // namespace engine_double
