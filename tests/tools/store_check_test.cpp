// The tool's reasons for a settings or registry file that was not read or written: a file over
// its store's size limit, a lock another process keeps, a full disk, a relative name.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "platform/file_store.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_env.h"
#include "tools/cli/store_check.h"

#ifndef _WIN32
#include <dlfcn.h>
#include <errno.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {
// While set, statvfs says the file system has no room left.
std::atomic<bool> g_diskFull{false};
}  // namespace

// Stands in for the C library's statvfs in this test program and passes every call on to it.
extern "C" int statvfs(const char* path, struct statvfs* buf) noexcept {
    using Statvfs = int (*)(const char*, struct statvfs*);
    static const Statvfs next = reinterpret_cast<Statvfs>(dlsym(RTLD_NEXT, "statvfs"));
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    const int result = next(path, buf);
    if (result == 0 && g_diskFull.load()) buf->f_bavail = 0;
    return result;
}
#endif

namespace {

namespace files = platform::files;

TEST(StoreCheck, AFileBeyondItsStoresLimitIsNamedByItsSize) {
    TempDir dir;
    const std::string path = dir.File("settings.ini");
    WriteFile(path, "[Remote Control]\n");
    EXPECT_EQ(cli::WhyNotReadable(path, files::kSettingsFileSizeLimit), "");
    std::filesystem::resize_file(path, files::kSettingsFileSizeLimit + 1);
    const std::string why = cli::WhyNotReadable(path, files::kSettingsFileSizeLimit);
    EXPECT_NE(why.find("is larger than 1048576 bytes"), std::string::npos) << why;
    EXPECT_EQ(cli::WhyNotReadable(path, files::kRegistryFileSizeLimit), "");
    EXPECT_EQ(cli::WhyNotWritten(path, files::kSettingsFileSizeLimit), why);
}

TEST(StoreCheck, ALockAnotherHoldsIsNamed) {
    TempDir dir;
    const std::string path = dir.File("settings.ini");
    WriteFile(path, "[Remote Control]\n");
    WriteFile(path + ".lock", "");
    EXPECT_EQ(cli::WhyNotWritten(path, files::kSettingsFileSizeLimit), "");
    files::ExclusiveLock other(path + ".lock", 0600);
    ASSERT_TRUE(other.Held());
    EXPECT_EQ(cli::WhyNotWritten(path, files::kSettingsFileSizeLimit),
              "its lock file " + path + ".lock is held by another process");
}

#ifndef _WIN32  // POSIX only: the C library's statvfs replaced, the working directory's files
TEST(StoreCheck, AFullDiskIsNamed) {
    TempDir dir;
    const std::string path = dir.File("settings.ini");
    WriteFile(path, "[Remote Control]\n");
    g_diskFull = true;
    const std::string why = cli::WhyNotWritten(path, files::kSettingsFileSizeLimit);
    g_diskFull = false;
    EXPECT_EQ(why, "the disk holding " + dir.Path() + " is full");
    EXPECT_EQ(cli::WhyNotWritten(path, files::kSettingsFileSizeLimit), "");
}

TEST(StoreCheck, ARelativeNameFromTheEnvironmentIsNamedAsTheReason) {
    for (const char* variable : {"TOVARRA_SETTINGS", "TOVARRA_REGISTRY"}) {
        SCOPED_TRACE(variable);
        ScopedEnv named(variable, "store.ini");
        for (const std::string& why : {cli::WhyNotWritten("store.ini", files::kSettingsFileSizeLimit),
                                       cli::WhyNotReadable("store.ini", files::kSettingsFileSizeLimit)})
            EXPECT_EQ(why.rfind(std::string(variable) + " names no absolute path", 0), 0u) << why;
    }
    ScopedEnv named("TOVARRA_SETTINGS", "store.ini");
    EXPECT_EQ(cli::SettingsFile(), "store.ini");
}
#endif

}  // namespace
