#include "descendants.hpp"

namespace demo {

// The mode exists to leave behind processes that escaped their parent the POSIX way (setsid,
// double fork); on Windows there is nothing of the kind to imitate, so it is refused.
Outcome<Descendants> spawn_sleeping_descendants() {
    return Problem{"测试模式 grandchild 仅在 Linux 上可用"};
}

}  // namespace demo
