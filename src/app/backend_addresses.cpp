#include <fmt/format.h>

#include "app/backend.hpp"

namespace app_lib {

std::string health_address(std::uint16_t port) { return fmt::format("http://{}:{}{}", kHealthHost, port, kHealthPath); }

std::string page_address(std::uint16_t port) { return fmt::format("http://localhost:{}", port); }

}  // namespace app_lib
