#include "app_fixture.hpp"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace app_lib::testing_support {

bool ended_within_5s(std::uint32_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pid_field, comm, state;
        if (stat >> pid_field >> comm >> state && state == "Z") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace app_lib::testing_support
