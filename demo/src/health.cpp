// What /api/health answers; shared by the HTTP servers of both systems.

#include "http_server.hpp"

namespace demo {

int health_status(const Modes& modes, std::chrono::steady_clock::duration since_start) {
    if (modes.unhealthy_for && since_start < *modes.unhealthy_for) return 503;
    if (modes.no_content) return 204;
    return 200;
}

}  // namespace demo
