// Who else can change a file, on POSIX: its mode and owner, and those of every folder above it,
// by stat(2) on the path realpath(3) resolves.
#include "platform/file_trust.h"

#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace platform {

namespace {

std::string UserName(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->pw_name;
    return "with id " + std::to_string(static_cast<unsigned long>(uid));
}

std::string GroupName(gid_t gid) {
    std::vector<char> buffer(65536);
    group entry;
    group* found = nullptr;
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->gr_name;
    return "with id " + std::to_string(static_cast<unsigned long>(gid));
}

// Whether nobody but this user is in the group: none else listed as a member, and no other
// account has it as its own group (the scheme that gives each user a group of their own).
bool GroupIsThisUsersAlone(gid_t gid) {
    const uid_t me = geteuid();
    const std::string myName = UserName(me);
    std::vector<char> buffer(65536);
    group entry;
    group* found = nullptr;
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
    for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member)
        if (myName != *member) return false;
    bool alone = true;
    setpwent();
    while (passwd* account = getpwent())
        if (account->pw_gid == gid && account->pw_uid != me) alone = false;
    endpwent();
    return alone;
}

bool OwnerIsTrusted(uid_t owner) { return owner == 0 || owner == geteuid(); }

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Whether the group may write where its bits say so and the group is not this user's alone.
bool GroupCanWrite(const struct stat& st) { return (st.st_mode & S_IWGRP) != 0 && !GroupIsThisUsersAlone(st.st_gid); }

// The file itself: written in place by anyone its mode or owner lets.
bool JudgeFile(const std::string& path, ForeignChange* out) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *out = {true, "it cannot be examined: " + std::string(std::strerror(errno))};
        return false;
    }
    if ((st.st_mode & S_IWOTH) != 0) {
        *out = {true, "the file is writable by all users (mode " + ModeText(st.st_mode) + ")"};
        return false;
    }
    if (GroupCanWrite(st)) {
        *out = {true,
                "the file is writable by the group " + GroupName(st.st_gid) + " (mode " + ModeText(st.st_mode) + ")"};
        return false;
    }
    if (!OwnerIsTrusted(st.st_uid)) {
        *out = {true, "it belongs to the user " + UserName(st.st_uid)};
        return false;
    }
    return true;
}

// A folder: whoever may write to it may put another file in the library's place. The sticky bit
// keeps others from renaming or removing what is not theirs.
bool JudgeFolder(const std::string& folder, ForeignChange* out) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
        *out = {true, "its folder " + folder + " cannot be examined: " + std::string(std::strerror(errno))};
        return false;
    }
    const bool sticky = (st.st_mode & S_ISVTX) != 0;
    if ((st.st_mode & S_IWOTH) != 0 && !sticky) {
        *out = {true, "its folder " + folder + " is world-writable (mode " + ModeText(st.st_mode) + ")"};
        return false;
    }
    if (!sticky && GroupCanWrite(st)) {
        *out = {true, "its folder " + folder + " is writable by the group " + GroupName(st.st_gid) + " (mode " +
                          ModeText(st.st_mode) + ")"};
        return false;
    }
    if (!OwnerIsTrusted(st.st_uid)) {
        *out = {true, "its folder " + folder + " belongs to the user " + UserName(st.st_uid)};
        return false;
    }
    return true;
}

// Every folder above a resolved path (no links, no "." or ".."), up to the root.
bool JudgeFolders(const std::string& resolved, ForeignChange* out) {
    std::string folder = resolved;
    for (;;) {
        const size_t slash = folder.find_last_of('/');
        if (slash == std::string::npos) return true;
        folder = slash == 0 ? "/" : folder.substr(0, slash);
        if (!JudgeFolder(folder, out)) return false;
        if (folder == "/") return true;
    }
}

}  // namespace

ForeignChange WhoElseCanChange(const std::string& path) {
    ForeignChange result;
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) return {true, "its folder cannot be told: the working folder is gone"};
        absolute = std::string(cwd) + (std::string(cwd) == "/" ? "" : "/") + absolute;
    }
    char* real = realpath(absolute.c_str(), nullptr);
    if (real == nullptr) return {true, "it cannot be examined: " + std::string(std::strerror(errno))};
    const std::string resolved = real;
    free(real);
    // The file the path leads to, and the folders that hold it.
    if (!JudgeFile(resolved, &result) || !JudgeFolders(resolved, &result)) return result;
    return ForeignChange();
}

}  // namespace platform
