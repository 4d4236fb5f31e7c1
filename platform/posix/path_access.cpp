// Access checks on POSIX: access(2), which judges by the real user, as a device's owner sees it;
// free space by statvfs(3), counting neither the blocks kept for root nor any when no file (no
// inode) can be made there.
#include "platform/path_access.h"

#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

AccessResult CheckAccess(const std::string& path, Access wanted) {
    if (access(path.c_str(), F_OK) != 0) return AccessResult::Missing;
    const int mode = wanted == Access::ReadWrite ? R_OK | W_OK : R_OK;
    return access(path.c_str(), mode) == 0 ? AccessResult::Granted : AccessResult::Denied;
}

bool FreeSpaceOf(const std::string& folder, unsigned long long* bytes) {
    struct statvfs st;
    if (statvfs(folder.c_str(), &st) != 0) return false;
    *bytes = st.f_favail == 0 && st.f_files != 0 ? 0ull : static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
    return true;
}

}  // namespace platform
