#include <algorithm>

#include "app/backend.hpp"
#include "app/log.hpp"
#include "platform/http_probe.hpp"

namespace app_lib {

Readiness wait_for_backend(std::uint16_t port, std::chrono::seconds budget, const ServeLoop& serve) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    log::info("等待 Sidecar 就绪 (超时 {}s)...", budget.count());
    // While an attempt waits for the network, the loop serves what is ready now.
    const platform::WhileWaiting serve_meanwhile = [&serve] { return serve(clock::now()); };
    while (true) {
        const auto elapsed = clock::now() - start;
        if (elapsed >= budget) {
            log::error("❌ Sidecar 启动超时 ({}s)", budget.count());
            return Readiness::timed_out;
        }
        // An attempt may take no longer than the budget that is left, so a server that accepts
        // and never answers cannot hold the window hidden past the budget.
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(budget - elapsed);
        const auto status = platform::http_get_status(std::string(kHealthHost), port, std::string(kHealthPath),
                                                      std::max(remaining, std::chrono::milliseconds(1)),
                                                      serve_meanwhile);
        if (status && status.value() == 200) {
            log::info("✅ Sidecar 已就绪 (端口 {})", port);
            return Readiness::ready;
        }
        // Also where an attempt abandoned because the program is ending comes out.
        if (!serve(clock::now() + kReadinessPause)) return Readiness::ended;
    }
}

}  // namespace app_lib
