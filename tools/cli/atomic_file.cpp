// Atomic replacement of a file, and reading one whole.
#include "tools/cli/atomic_file.h"

#include <filesystem>
#include <system_error>

#include "platform/file_path.h"
#include "platform/file_store.h"

namespace fs = std::filesystem;

namespace cli {

bool WriteFileAtomically(const std::string& name, const std::string& content, std::string* error) {
    // A link stays a link: the file it points to is the one replaced. A key file is no secret,
    // but nobody else may change what the keys do: a new one is never writable by group or
    // others, whatever the umask allows (the umask still takes away more).
    int err = 0;
    if (!platform::files::ReplaceFileContents(platform::files::LinkTarget(name), content, kNewFileMode, &err)) {
        *error = platform::files::ErrorText(err);
        return false;
    }
    return true;
}

bool CanWriteAtomically(const std::string& name, std::string* error) {
    const std::string target = platform::files::LinkTarget(name);
    std::error_code ec;
    const fs::file_status file = fs::status(platform::FsPath(target), ec);
    if (fs::is_directory(file)) {
        *error = "it is a directory";
        return false;
    }
    if (fs::exists(file) && !fs::is_regular_file(file)) {
        *error = "it is not a regular file";
        return false;
    }
    const std::string dir = platform::files::DirectoryOf(target);
    const fs::file_status folder = fs::status(platform::FsPath(dir), ec);
    if (!fs::exists(folder)) {
        // Not there, or not reachable: a loop of links is named as what it is.
        if (ec && ec != std::errc::no_such_file_or_directory)
            *error = "the folder " + dir + " cannot be reached (" + ec.message() + ")";
        else
            *error = "the folder " + dir + " does not exist";
        return false;
    }
    if (!fs::is_directory(folder)) {
        *error = dir + " is not a folder";
        return false;
    }
    // The new text is written to a file made beside the old one: make one there now, as the
    // write will, and take it away again.
    const std::string probe = dir + "/." + platform::FsName(platform::FsPath(target).filename()) + ".write-test";
    int err = 0;
    if (!platform::files::ReplaceFileContents(probe, std::string(), 0600, &err)) {
        const std::error_code code(err, std::generic_category());
        if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted)
            *error = "no permission to create files in " + dir;
        else if (code == std::errc::read_only_file_system)
            *error = dir + " is on a read-only file system";
        else
            *error = "cannot create files in " + dir + ": " + platform::files::ErrorText(err);
        return false;
    }
    fs::remove(platform::FsPath(probe), ec);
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
