#pragma once
// The job fault seam as the implementations see it (tests set it through job.hpp).

#include "platform/job.hpp"

namespace platform::testing {

// The fault set by inject_job_fault, or JobFault::none.
[[nodiscard]] JobFault current_job_fault() noexcept;

}  // namespace platform::testing
