// Atomic replacement of a file, and reading one whole.
#include "tools/cli/atomic_file.h"

#include "platform/file_store.h"

namespace cli {

bool WriteFileAtomically(const std::string& name, const std::string& content, std::string* error) {
    // A link stays a link: the file it points to is the one replaced.
    int err = 0;
    if (!platform::files::ReplaceFileContents(platform::files::LinkTarget(name), content, 0666, &err)) {
        *error = platform::files::ErrorText(err);
        return false;
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::string* content, std::string* error) {
    int err = 0;
    switch (platform::files::ReadRegularFile(path, content, &err)) {
        case platform::files::ReadStatus::Ok: return true;
        case platform::files::ReadStatus::NotRegular: *error = "not a regular file"; return false;
        default: *error = platform::files::ErrorText(err); return false;
    }
}

}  // namespace cli
