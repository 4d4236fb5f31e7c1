// The trace facility: switched by TOVARRA_TRACE on every call, whole lines to stderr or a file.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hostlibs/dravix/dravix.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_env.h"

// An unset variable and an empty one both count as off. Each block ends one setting before the
// next begins, so no two ScopedEnv objects for the same variable overlap.
TEST(Trace, OffUnlessTheVariableIsSetAndNotEmpty) {
    TempDir dir;
    {
        ScopedEnv off("TOVARRA_TRACE", nullptr);
        EXPECT_FALSE(DX_IsTraceEnabled());
        testing::internal::CaptureStderr();
        DX_TRACE("NullIRDriver: Starting\n");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    {
        ScopedEnv empty("TOVARRA_TRACE", "");
        EXPECT_FALSE(DX_IsTraceEnabled());
    }
    {
        // A file name counts as on although the file does not exist yet.
        ScopedEnv on("TOVARRA_TRACE", dir.File("trace.log"));
        EXPECT_TRUE(DX_IsTraceEnabled());
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("trace.log")));  // asking writes nothing
}

TEST(Trace, StderrTargetWritesTheFormattedText) {
    ScopedEnv on("TOVARRA_TRACE", "stderr");
    testing::internal::CaptureStderr();
    DX_TRACE("NullIRDriver: Starting\n");
    // This text has no line feed but the expected output shows one after "port: 3", while the
    // first message, which brings its own, gets no second one.
    DX_TRACE("%s: %d", "port", 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "NullIRDriver: Starting\nport: 3\n");
}

TEST(Trace, FileTargetIsAppendedToLineByLine) {
    TempDir dir;
    const std::string path = dir.File("trace.log");
    // The earlier line must still be there at the end, which proves the file is opened for
    // appending and not truncated.
    WriteFile(path, "earlier\n");
    ScopedEnv on("TOVARRA_TRACE", path);
    DX_TRACE("IRManDriver: Starting\n");
    DX_TRACE("no line feed");
    DX_TRACE("%s", "");  // nothing to write
    const std::string longText(3000, 'x');
    DX_TRACE("%s\n", longText.c_str());
    // The empty message leaves no blank line between "no line feed" and the long text, and all
    // 3000 characters arrive uncut.
    EXPECT_EQ(ReadFile(path), "earlier\nIRManDriver: Starting\nno line feed\n" + longText + "\n");
}

TEST(Trace, AFileNamedOutsideTheAnsiCodePageIsWritten) {
    TempDir dir;
    const std::string path = dir.File("\xD0\xB6\xD1\x83\xD1\x80\xD0\xBD\xD0\xB0\xD0\xBB-\xE8\xA8\x98\xE9\x8C\xB2.log");
    ScopedEnv on("TOVARRA_TRACE", path);
    EXPECT_TRUE(DX_IsTraceEnabled());
    DX_TRACE("IRManDriver: Starting\n");
    EXPECT_EQ(ReadFile(path), "IRManDriver: Starting\n");
}

TEST(Trace, UnwritableFileIsIgnored) {
    TempDir dir;
    ScopedEnv on("TOVARRA_TRACE", dir.File("missing/dir/trace.log"));
    DX_TRACE("lost\n");  // must neither crash nor create anything
    // Checking the topmost absent directory also shows that no parent directories were made for
    // the path.
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
}

TEST(Trace, LinesFromSeveralThreadsNeverInterleave) {
    TempDir dir;
    const std::string path = dir.File("trace.log");
    ScopedEnv on("TOVARRA_TRACE", path);
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    const std::string filler(700, 'a');  // longer than the formatter's first buffer
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &filler] {
            for (int i = 0; i < kLines; ++i) DX_TRACE("thread %d line %d %s\n", t, i, filler.c_str());
        });
    for (auto& thread : threads) thread.join();
    std::istringstream in(ReadFile(path));
    std::set<std::string> lines;
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        lines.insert(line);
    }
    EXPECT_EQ(count, kThreads * kLines);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i)
            EXPECT_EQ(lines.count("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + filler), 1u);
}

#ifndef _WIN32  // POSIX only: the working directory's files, file owners and links
// A relative TOVARRA_TRACE would put the lines in whatever folder the host runs in: tracing stays
// off and nothing is written there.
TEST(Trace, ARelativeFileNameIsNotUsed) {
    TempDir dir;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    {
        ScopedEnv on("TOVARRA_TRACE", "trace.log");
        EXPECT_FALSE(DX_IsTraceEnabled());
        DX_TRACE("lost\n");
    }
    EXPECT_EQ(chdir(old), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.File("trace.log")));
}

// In a folder everyone may write to (with the sticky bit, as /tmp), a trace file that is someone
// else's link is not appended through, as the settings are not written through one.
TEST(Trace, AnotherUsersLinkInASharedFolderIsNotAppendedTo) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    TempDir dir;
    const std::string shared = dir.File("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string target = dir.File("mine");
    WriteFile(target, "mine\n");
    const std::string link = shared + "/trace.log";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    if (lchown(link.c_str(), 4343, 4343) != 0) GTEST_SKIP() << "this system refuses to give a link to uid 4343";
    ScopedEnv on("TOVARRA_TRACE", link);
    DX_TRACE("IRManDriver: Starting\n");
    EXPECT_EQ(ReadFile(target), "mine\n");
    // The writer's own link there is followed.
    ASSERT_EQ(lchown(link.c_str(), geteuid(), getegid()), 0);
    DX_TRACE("IRManDriver: Starting\n");
    EXPECT_EQ(ReadFile(target), "mine\nIRManDriver: Starting\n");
}
#endif
