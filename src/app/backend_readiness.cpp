#include <thread>

#include "app/backend.hpp"
#include "app/log.hpp"
#include "platform/http_probe.hpp"

namespace app_lib {

bool wait_for_backend(std::uint16_t port, std::chrono::seconds budget) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    log::info("等待 Sidecar 就绪 (超时 {}s)...", budget.count());
    while (true) {
        const auto elapsed = clock::now() - start;
        if (elapsed >= budget) {
            log::error("❌ Sidecar 启动超时 ({}s)", budget.count());
            return false;
        }
        // An attempt may take no longer than the budget that is left, so a server that accepts
        // and never answers cannot hold the window hidden past the budget.
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(budget - elapsed);
        const auto status = platform::http_get_status(std::string(kHealthHost), port, std::string(kHealthPath),
                                                      std::max(remaining, std::chrono::milliseconds(1)));
        if (status && status.value() == 200) {
            log::info("✅ Sidecar 已就绪 (端口 {})", port);
            return true;
        }
        std::this_thread::sleep_for(kReadinessPause);
    }
}

}  // namespace app_lib
