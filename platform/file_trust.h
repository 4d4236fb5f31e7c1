// Whether users other than this one can change a file, directly or by replacing it through one
// of its folders: asked before a library is registered, because every host then loads it.
#pragma once

#include <string>

namespace platform {

struct ForeignChange {
    bool possible = false;  // someone else (not this user, not the administrator) can change it
    // Why, as a clause after "FILE can be changed by other users (...)": "the file is writable by
    // others (mode 0666)", "its folder /x is world-writable", "it belongs to the user bob".
    std::string reason;
};

// What is judged is the file the path leads to, by its resolved name (links followed): the name
// a registration records. POSIX: the file may not be writable by group or others, nor belong to
// another user than this one or root; no folder above it, up to the root, may be writable by
// group or others without the sticky bit, nor belong to another user. A group counts as
// another user's only when someone else is in it: a user's own private group is this user.
// What cannot be examined counts as changeable.
// Windows: not applicable: who may change a file there is its access-control list, which this
// check does not read; it raises no objection (registration there is the installer's or
// regsvr32's, into folders the system protects).
ForeignChange WhoElseCanChange(const std::string& path);

}  // namespace platform
