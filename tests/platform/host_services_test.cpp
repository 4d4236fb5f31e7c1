// The smaller services of the command-line tools: terminals, local time, temporary directories,
// the environment, the program's own path and access checks.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <ctime>
#include <filesystem>
#include <string>

#include "platform/environment.h"
#include "platform/local_time.h"
#include "platform/path_access.h"
#include "platform/program_path.h"
#include "platform/temporary_directory.h"
#include "platform/terminal.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_env.h"

namespace {

#ifndef _WIN32  // POSIX only: pipes and pseudo-terminals made here
// Each test calls one small platform service and checks its answer against the C library, the file
// system or a condition the test has just set up. The tests share no fixture or variables of their
// own; what they change outside themselves, such as environment variables and files, goes through
// scoped helpers. Checks that need pseudo-terminals or file modes are built only for POSIX.
TEST(Terminal, APipeIsNoTerminalAndAPseudoTerminalIs) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE* pipeEnd = fdopen(fds[1], "w");
    EXPECT_FALSE(platform::IsTerminal(pipeEnd));
    // Closes fds[1] as well, since the stream owns it after fdopen; only the read end is left to
    // close by hand.
    fclose(pipeEnd);
    close(fds[0]);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    FILE* slave = fopen(ptsname(master), "w");
    ASSERT_NE(slave, nullptr);
    EXPECT_TRUE(platform::IsTerminal(slave));
    fclose(slave);
    close(master);
    EXPECT_FALSE(platform::IsTerminal(nullptr));
}
#endif

TEST(LocalTime, IsTheCalendarTimeOfTheUsersZone) {
    // Year and month count from the calendar's start (not from 1900, not from 0).
    ScopedEnv zone("TZ", "UTC0");
    // Makes the C library read TZ again. With the zone at UTC, local time and gmtime agree, which
    // the comparison below relies on.
    tzset();
    const std::time_t before = std::time(nullptr);
    const platform::LocalTime now = platform::CurrentLocalTime();
    const std::time_t after = std::time(nullptr);
    // Compares every field down to the second, after shifting the tm values: tm_year 125 with
    // tm_mon 0 must appear as year 2025, month 1. The service is called between two clock reads,
    // so a second that turns over meanwhile still matches one of the candidates.
    auto same = [&](std::time_t t) {
        const std::tm* u = std::gmtime(&t);
        return now.year == u->tm_year + 1900 && now.month == u->tm_mon + 1 && now.day == u->tm_mday &&
               now.hour == u->tm_hour && now.minute == u->tm_min && now.second == u->tm_sec;
    };
    // time() reads the coarse clock, which may lag the precise one by a tick: the second read can
    // still be the one before a second turned over.
    EXPECT_TRUE(same(before) || same(after) || same(after + 1));
    EXPECT_GE(now.millisecond, 0);
    EXPECT_LE(now.millisecond, 999);
}

TEST(TemporaryDirectory, IsNewPrivateAndGoesWithItsContent) {
    std::string path;
    {
        platform::TemporaryDirectory first("tovarra-test-");
        // Same prefix while the first directory still exists, so the names can differ only by what
        // the service adds.
        platform::TemporaryDirectory second("tovarra-test-");
        ASSERT_FALSE(first.Path().empty()) << first.Error();
        EXPECT_NE(first.Path(), second.Path());
        path = first.Path();
        // rfind with position 0 can match only at the very start, so 0 means the name begins with
        // the prefix.
        EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("tovarra-test-", 0), 0u) << path;
        EXPECT_TRUE(std::filesystem::is_directory(path));
#ifndef _WIN32  // the mode bits; on Windows the folder's access list grants the user alone
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // The mask drops the file type and special bits; 0700 leaves access to the owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
        // A nested folder with a file in it makes the cleanup prove itself recursive, because a
        // plain rmdir fails on a directory that is not empty.
        std::filesystem::create_directory(path + "/sub");
        WriteFile(path + "/sub/registry.reg", "x");
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Environment, ASetValueIsSeenByGetenv) {
    ScopedEnv restore("TOVARRA_TEST_VALUE", nullptr);
    ASSERT_TRUE(platform::SetEnvironmentValue("TOVARRA_TEST_VALUE", "/dev/pts/7"));
    EXPECT_STREQ(getenv("TOVARRA_TEST_VALUE"), "/dev/pts/7");
    // A second set must overwrite the value already there.
    ASSERT_TRUE(platform::SetEnvironmentValue("TOVARRA_TEST_VALUE", "/dev/pts/8"));
    EXPECT_STREQ(getenv("TOVARRA_TEST_VALUE"), "/dev/pts/8");
    // An equals sign separates name from value in the environment, so a name containing one is
    // refused, as is an empty name.
    EXPECT_FALSE(platform::SetEnvironmentValue("A=B", "x"));
    EXPECT_FALSE(platform::SetEnvironmentValue("", "x"));
    ASSERT_TRUE(platform::UnsetEnvironmentValue("TOVARRA_TEST_VALUE"));
    EXPECT_EQ(getenv("TOVARRA_TEST_VALUE"), nullptr);
    EXPECT_TRUE(platform::UnsetEnvironmentValue("TOVARRA_TEST_VALUE")) << "gone already";
    EXPECT_FALSE(platform::UnsetEnvironmentValue("A=B"));
}

TEST(ProgramPath, NamesThisTestProgram) {
    const std::string path = platform::ProgramPath();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(std::filesystem::path(path).is_absolute()) << path;
#ifdef _WIN32
    // The expected file name is fixed here, so renaming the test program means changing it in both
    // branches.
    EXPECT_EQ(std::filesystem::path(path).filename(), "platform_tests.exe");
#else
    EXPECT_EQ(std::filesystem::path(path).filename(), "platform_tests");
#endif
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

TEST(PathAccess, TellsAMissingPathFromOneThatMayNotBeOpened) {
    TempDir dir;
    WriteFile(dir.File("device"), "");
    EXPECT_EQ(platform::CheckAccess(dir.File("device"), platform::Access::ReadWrite), platform::AccessResult::Granted);
    EXPECT_EQ(platform::CheckAccess(dir.File("none"), platform::Access::Read), platform::AccessResult::Missing);
#ifndef _WIN32  // POSIX only: file modes
    // Done after the ReadWrite check above, which needs the file still writable. With mode 0400
    // the owner can read but not write, so the same existing file must now give Denied for
    // ReadWrite, not Missing.
    ASSERT_EQ(chmod(dir.File("device").c_str(), 0400), 0);
    EXPECT_EQ(platform::CheckAccess(dir.File("device"), platform::Access::Read), platform::AccessResult::Granted);
    if (geteuid() != 0) {  // the superuser may write anything
        EXPECT_EQ(platform::CheckAccess(dir.File("device"), platform::Access::ReadWrite),
                  platform::AccessResult::Denied);
    }
#endif
}

}  // namespace
