#pragma once
// The origin of a web address, as a navigation policy compares them.

#include <string>
#include <string_view>

namespace deskview {

// "scheme://host:port" of `url`, lower-cased, with the port only when the address names one;
// empty when the address has no origin of that form (about:, data:, mailto:, malformed). The
// host is the one the engine connects to: any "user:password@" before it is dropped, so
// "http://localhost:8188@elsewhere/" is elsewhere's. A blob: address has the origin of the page
// that made it.
[[nodiscard]] std::string origin_of(std::string_view url);

}  // namespace deskview
