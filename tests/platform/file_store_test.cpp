// Whole reads of the files a user keeps: what a read reports when the file cannot be examined.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>

#include <atomic>
#include <string>

#include "platform/file_store.h"
#include "tests/support/temp_env.h"

namespace {
// While set, fstat fails with EIO, as on a file system that cannot answer.
std::atomic<bool> g_failFstat{false};
}  // namespace

// Stands in for the C library's fstat in this test program and passes every call on to it
// unless a test asks for a failure.
extern "C" int fstat(int fd, struct stat* buf) noexcept {
    if (g_failFstat.load()) {
        errno = EIO;
        return -1;
    }
    using Fstat = int (*)(int, struct stat*);
    static const Fstat next = reinterpret_cast<Fstat>(dlsym(RTLD_NEXT, "fstat"));
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(fd, buf);
}

namespace {

using platform::files::ReadRegularFile;
using platform::files::ReadStatus;

TEST(FileStore, AFileThatCannotBeExaminedFailsWithTheSystemError) {
    TempDir dir;
    const std::string path = dir.File("settings.ini");
    WriteFile(path, "[S]\nk=v\n");
    std::string text = "old";
    int error = 0;
    g_failFstat = true;
    const ReadStatus status = ReadRegularFile(path, &text, &error);
    g_failFstat = false;
    EXPECT_EQ(status, ReadStatus::Failed);
    EXPECT_EQ(error, EIO);
    EXPECT_EQ(text, "");

    // Examined normally, the same file reads whole, and a directory is no regular file.
    EXPECT_EQ(ReadRegularFile(path, &text, &error), ReadStatus::Ok);
    EXPECT_EQ(text, "[S]\nk=v\n");
    EXPECT_EQ(ReadRegularFile(dir.Path(), &text, &error), ReadStatus::NotRegular);
    EXPECT_EQ(error, EISDIR);
}

}  // namespace
