// The files a user keeps: what a read reports when the file cannot be examined, and which
// symbolic links a replacement follows.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <numeric>
#include <string>

#include "platform/file_store.h"
#include "tests/support/fake_clock.h"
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

using platform::files::LinkTarget;
using platform::files::ReadRegularFile;
using platform::files::ReadStatus;
using platform::files::ReplaceFileContents;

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

// A size limit is judged before anything is read: one byte over it fails with EFBIG (the file
// sparse, so a huge one costs nothing), at it the file reads whole.
TEST(FileStore, AFileBeyondTheSizeLimitIsRefusedUnread) {
    TempDir dir;
    const std::string path = dir.File("big");
    WriteFile(path, "[S]\nk=v\n");
    ASSERT_EQ(0, truncate(path.c_str(), 1ll << 40));  // 1 TiB
    std::string text = "old";
    int error = 0;
    EXPECT_EQ(ReadRegularFile(path, &text, &error, 1u << 20), ReadStatus::Failed);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(text, "");
    ASSERT_EQ(0, truncate(path.c_str(), 4096));
    EXPECT_EQ(ReadRegularFile(path, &text, &error, 4095), ReadStatus::Failed);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(ReadRegularFile(path, &text, &error, 4096), ReadStatus::Ok);
    EXPECT_EQ(text.size(), 4096u);
}

// A lock another holds is asked for again, by the platform clock, until the wait is over; then
// it is not held and says it was busy. (Another descriptor of this process holds it, as another
// process would: flock locks belong to the open file.)
TEST(FileStore, ALockHeldByAnotherIsGivenUpAfterTheWait) {
    TempDir dir;
    const std::string lock = dir.File("settings.ini.lock");
    const int other = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(0, flock(other, LOCK_EX));
    FakeClock clock(0xFFFFF000u);  // the wait spans the tick counter's wrap
    {
        ScopedClock installed(clock);
        platform::files::ExclusiveLock waited(lock, 0600, 2000);
        EXPECT_FALSE(waited.Held());
        EXPECT_TRUE(waited.Busy());
        const std::vector<uint32_t> pauses = clock.Sleeps();
        const uint32_t slept = std::accumulate(pauses.begin(), pauses.end(), 0u);
        EXPECT_GE(slept, 2000u);
        EXPECT_LT(slept, 2100u);
        platform::files::ExclusiveLock once(lock, 0600, 0);
        EXPECT_FALSE(once.Held());
        EXPECT_TRUE(once.Busy());
    }
    close(other);
    platform::files::ExclusiveLock free(lock, 0600, 2000);
    EXPECT_TRUE(free.Held());
    EXPECT_FALSE(free.Busy());
}

// Names past the part of a path that exists are normalised; what exists is left to the system.
TEST(FileStore, AReachableNameNormalisesOnlyWhatDoesNotExist) {
    TempDir dir;
    const std::string d = dir.Path();
    ASSERT_EQ(0, mkdir((d + "/real").c_str(), 0700));
    ASSERT_EQ(0, mkdir((d + "/real/sub").c_str(), 0700));
    ASSERT_EQ(0, symlink((d + "/real/sub").c_str(), (d + "/link").c_str()));
    const struct {
        std::string given, reached;
    } cases[] = {
        {d + "/s.ini", d + "/s.ini"},
        {d + "/dd/../s.ini", d + "/s.ini"},
        {d + "/dd/./ee/../../s.ini", d + "/s.ini"},
        {d + "/dd/../../s.ini", d + "/../s.ini"},
        {d + "/real/../s.ini", d + "/real/../s.ini"},
        {d + "/link/../s.ini", d + "/link/../s.ini"},  // the link's target's parent: real/s.ini
        {d + "/link/dd/../s.ini", d + "/link/s.ini"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::files::ReachableName(c.given), c.reached) << c.given;
}

// A link in a folder that everyone may write to and only owners may delete from (/tmp) is
// followed only when it belongs to the writing user or to the folder's owner, as the kernel's
// protected-symlinks rule has it: anyone else's link there could send the write to any file of
// the writer's.
struct LinkCase {
    const char* what;
    mode_t folderMode;
    bool folderOfOther;  // the folder belongs to kOther rather than to the writing user
    enum Owner { Writer, FolderOwner, Stranger } linkOwner;
    bool linkToFolder;  // the link names the file's folder (shared/link/settings.ini), not the file
    bool followed;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.what; }

constexpr uid_t kOther = 4242;
constexpr uid_t kStranger = 4343;

class LinkRule : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkRule, AReplacementFollowsOnlyTheLinksItMayTrust) {
    const LinkCase& c = GetParam();
    const bool needsOthers = c.folderOfOther || c.linkOwner != LinkCase::Writer;
    if (needsOthers && geteuid() != 0) GTEST_SKIP() << "giving a link or folder to another user needs root";
    TempDir dir;
    const std::string real = dir.File("real");
    const std::string shared = dir.File("shared");
    ASSERT_EQ(0, mkdir(real.c_str(), 0755));
    ASSERT_EQ(0, mkdir(shared.c_str(), 0700));
    ASSERT_EQ(0, chmod(shared.c_str(), c.folderMode));
    WriteFile(real + "/settings.ini", "old");
    const std::string link = shared + (c.linkToFolder ? "/link" : "/settings.ini");
    const std::string path = c.linkToFolder ? link + "/settings.ini" : link;
    ASSERT_EQ(0, symlink(c.linkToFolder ? real.c_str() : (real + "/settings.ini").c_str(), link.c_str()));
    if (c.folderOfOther && chown(shared.c_str(), kOther, kOther) != 0)
        GTEST_SKIP() << "this system refuses to give a folder to uid " << kOther << ": " << std::strerror(errno);
    const uid_t owner = c.linkOwner == LinkCase::Stranger      ? kStranger
                        : c.linkOwner == LinkCase::FolderOwner ? kOther
                                                               : geteuid();
    if (owner != geteuid() && lchown(link.c_str(), owner, owner) != 0)
        GTEST_SKIP() << "this system refuses to give a link to uid " << owner << ": " << std::strerror(errno);

    int error = 0;
    const bool replaced = ReplaceFileContents(LinkTarget(path), "new", 0600, &error);
    struct stat st {};
    ASSERT_EQ(0, lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself is never replaced";
    if (c.followed) {
        EXPECT_TRUE(replaced) << std::strerror(error);
        EXPECT_EQ(ReadFile(real + "/settings.ini"), "new");
    } else {
        EXPECT_FALSE(replaced);
        EXPECT_EQ(error, EACCES);
        EXPECT_EQ(ReadFile(real + "/settings.ini"), "old");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkRule,
    ::testing::Values(
        LinkCase{"the writer's own link in a shared folder", 01777, false, LinkCase::Writer, false, true},
        LinkCase{"a stranger's link in a shared folder", 01777, false, LinkCase::Stranger, false, false},
        LinkCase{"a stranger's link to the folder on the way", 01777, false, LinkCase::Stranger, true, false},
        LinkCase{"the folder owner's link", 01777, true, LinkCase::FolderOwner, false, true},
        LinkCase{"a stranger's link in a folder of another", 01777, true, LinkCase::Stranger, false, false},
        LinkCase{"a stranger's link, folder not sticky", 0777, false, LinkCase::Stranger, false, true},
        LinkCase{"a stranger's link, folder not world-writable", 01755, false, LinkCase::Stranger, false, true}),
    [](const ::testing::TestParamInfo<LinkCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p != '\0'; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

}  // namespace
