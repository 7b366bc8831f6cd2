#include "app/sidecar_state.hpp"

#include "app/backend.hpp"

namespace app_lib {

// Whoever destroys the record owns it exclusively: no lock.
SidecarState::~SidecarState() { cleanup_backend(*this); }

}  // namespace app_lib
