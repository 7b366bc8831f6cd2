// The job fault seam. Process-wide and atomic: a test may set it on one thread while the code
// under test runs on another.

#include "platform/job_fault.hpp"

#include <atomic>

namespace platform::testing {
namespace {
std::atomic<JobFault> g_fault{JobFault::none};
}  // namespace

void inject_job_fault(JobFault fault) noexcept { g_fault.store(fault); }

JobFault current_job_fault() noexcept { return g_fault.load(); }

}  // namespace platform::testing
