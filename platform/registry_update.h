// One registration as one registry update where the system offers it (the POSIX registry file):
// the changes of the calling thread are saved together or, when not committed, not at all. The
// module uses the same grouping hosts use.
#pragma once

#include "tovarra/host.h"

namespace platform {

using RegistryUpdate = tovarra::RegistryUpdate;

}  // namespace platform
