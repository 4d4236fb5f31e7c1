// Access checks on POSIX: access(2), which judges by the real user, as a device's owner sees it.
#include "platform/path_access.h"

#include <unistd.h>

namespace platform {

AccessResult CheckAccess(const std::string& path, Access wanted) {
    if (access(path.c_str(), F_OK) != 0) return AccessResult::Missing;
    const int mode = wanted == Access::ReadWrite ? R_OK | W_OK : R_OK;
    return access(path.c_str(), mode) == 0 ? AccessResult::Granted : AccessResult::Denied;
}

}  // namespace platform
