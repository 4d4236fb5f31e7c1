// Whether a file or device is there and the user may open it, asked before opening it, to say
// what is wrong with it ("no such device", "no permission to open it"), and the room left on the
// disk a file would be written to.
#pragma once

#include <string>

namespace platform {

enum class Access { Read, ReadWrite };
enum class AccessResult { Granted, Missing, Denied };

// Missing when nothing at the path can be reached; Denied when it is there but the user may not
// open it as wanted. Granted does not promise that an open succeeds (the device may be busy).
AccessResult CheckAccess(const std::string& path, Access wanted);

// The bytes the user may still write on the disk (the file system) that holds the folder, in
// *bytes; false when the system cannot tell.
bool FreeSpaceOf(const std::string& folder, unsigned long long* bytes);

}  // namespace platform
