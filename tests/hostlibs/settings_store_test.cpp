// The settings store: the INI file's format, what a rewrite keeps, bad content, where the file
// lives, and writers in other processes and threads.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hostlibs/gorvik/gorvik.h"
#include "platform/file_store.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_env.h"

namespace {

// Runs the GV_ settings calls against real files in temporary folders and compares the whole file,
// the folder listing or the value read back. TempSettings, or ScopedEnv on TOVARRA_SETTINGS, names
// the file the calls use, so the variable must stay set while a test reads or writes. Most tests
// plant a file, make one write, then check both what changed and what had to stay. Later tests
// hold the lock, start settings_tool processes or run threads against one file, where a lost
// update shows up as a missing key.
constexpr const char* kSection = "Remote Control";

// Drops the call's result on purpose: the store leaves the output alone when a key is absent, so
// the preset coming back means "absent". An empty string means the key is there with an empty
// value.
std::string GetString(const char* section, const char* key, const std::string& preset = "<unchanged>") {
    std::string value = preset;
    GV_GetTStringA(section, key, &value);
    return value;
}

// Takes the value by reference so that tests can pass literals; the store itself wants a pointer
// to a string and refuses a null one.
bool SetString(const char* section, const char* key, const std::string& value) {
    return GV_SetTStringA(section, key, &value);
}

// Runs settings_tool with these arguments to its end: its exit status, its output in *output.
int RunTool(const std::vector<std::string>& args, std::string* output = nullptr) {
    ChildProcess tool;
    // -1 stands for a tool that never started, apart from the statuses 0 and 1 the tests expect of
    // it. *output is then left as it was.
    if (!tool.Start(SETTINGS_TOOL, args)) return -1;
    const int status = tool.Wait(60000);
    // Collected only after Wait, when the tool has ended and can print nothing more.
    if (output != nullptr) *output = tool.Output();
    return status;
}

// Names of everything directly in the folder, subfolders and dot files included, so a forgotten
// temporary file cannot hide. Sorted because directory_iterator gives no fixed order and callers
// compare whole lists.
std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Supplies a process id that is certain to be running, for the temporary file name that cleanup
// has to spare.
int CurrentProcessId() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

}  // namespace

TEST(SettingsStore, MissingFileHasNoKeysAndLeavesOutputsUnchanged) {
    TempSettings settings;
    // A start value other than 0, so that a store that clears its output before failing would be
    // noticed.
    int32_t number = 77;
    EXPECT_FALSE(GV_GetIntA(kSection, "IRMan Driver Option", &number));
    EXPECT_EQ(number, 77);
    std::string text = "before";
    EXPECT_FALSE(GV_GetTStringA(kSection, "Input Driver", &text));
    EXPECT_EQ(text, "before");
    EXPECT_FALSE(std::filesystem::exists(settings.Path()));  // reading creates nothing
}

TEST(SettingsStore, WritesOneReadableIniFileAndReadsItBack) {
    TempSettings settings;
    ASSERT_TRUE(SetString(kSection, "Input Driver", "IRManDriverV1"));
    ASSERT_TRUE(GV_SetIntA(kSection, "IRMan Driver Option", 2));
    ASSERT_TRUE(GV_SetIntA(kSection, "Receiver Com Port Number", -1));
    // Comparing the whole file fixes the layout: the first write makes the file with its header
    // and no blank line before it, and each new key goes below the one written before.
    EXPECT_EQ(ReadFile(settings.Path()),
              "[Remote Control]\nInput Driver=IRManDriverV1\nIRMan Driver Option=2\nReceiver Com Port Number=-1\n");
    EXPECT_EQ(GetString(kSection, "Input Driver"), "IRManDriverV1");
    int32_t number = 0;
    ASSERT_TRUE(GV_GetIntA(kSection, "Receiver Com Port Number", &number));
    EXPECT_EQ(number, -1);
    // Replacing a value rewrites its line in place.
    ASSERT_TRUE(SetString(kSection, "Input Driver", "NoIR"));
    EXPECT_EQ(ReadFile(settings.Path()),
              "[Remote Control]\nInput Driver=NoIR\nIRMan Driver Option=2\nReceiver Com Port Number=-1\n");
}

// A settings file in a folder named outside any ANSI code page (a user profile in Cyrillic or
// Japanese): written, read back and found where it was named, on Windows as anywhere.
TEST(SettingsStore, AFileNamedOutsideTheAnsiCodePageWorksAsAnyOther) {
    TempDir dir;
    // Spelled as UTF-8 bytes, so the name does not depend on how the compiler reads this source.
    // Nothing in the test makes the folder; the first write has to.
    const std::string folder = dir.File("\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD-\xE5\xA4\xAA\xE9\x83\x8E");
    const std::string path = folder + "/settings.ini";
    ScopedEnv named("TOVARRA_SETTINGS", path);
    ASSERT_TRUE(SetString(kSection, "Input Driver", "IRManDriverV1"));
    ASSERT_TRUE(GV_SetIntA(kSection, "IRMan Driver Option", 2));
    EXPECT_EQ(GetString(kSection, "Input Driver"), "IRManDriverV1");
    int32_t number = 0;
    ASSERT_TRUE(GV_GetIntA(kSection, "IRMan Driver Option", &number));
    EXPECT_EQ(number, 2);
    // Reads through the test's own path, not through the store, to show that the file lies under
    // the intended name and not under a garbled one that the store finds again by the same
    // mistake.
    EXPECT_EQ(ReadFile(path), "[Remote Control]\nInput Driver=IRManDriverV1\nIRMan Driver Option=2\n");
}

TEST(SettingsStore, RewriteKeepsEveryOtherLineAsItWas) {
    // One rewrite: the file's bytes before, the key and value set in kSection, and the exact bytes
    // expected after.
    struct Case {
        const char* name;
        const char* before;
        const char* key;
        const char* value;
        const char* after;
    };
    // Only the line that is set takes the plain key=value form: "  Input Driver = NoIR  " loses
    // its spaces, while "Input Driver = keep me" under [Other] keeps them. A last line without a
    // line feed gains one, as "x=1" does in the first case. Inserted lines take the file's own
    // line ending, so a CRLF file does not become mixed.
    const Case cases[] = {
        {"replace keeps comments, spacing of others, other sections and junk",
         "; written by hand\n[Other]\nInput Driver = keep me\n# note\n[Remote Control]\n  Input Driver = NoIR  \n"
         "this line means nothing\nIRMan Driver Option=1\n\n[Last]\nx=1",
         "Input Driver", "IRManDriverV1",
         "; written by hand\n[Other]\nInput Driver = keep me\n# note\n[Remote Control]\nInput Driver=IRManDriverV1\n"
         "this line means nothing\nIRMan Driver Option=1\n\n[Last]\nx=1\n"},
        {"new key goes after the section's last key, before what follows",
         "[Remote Control]\nA=1\n; trailing comment\n\n[Other]\nB=2\n", "Input Driver", "NoIR",
         "[Remote Control]\nA=1\nInput Driver=NoIR\n; trailing comment\n\n[Other]\nB=2\n"},
        {"new section is appended after a blank line", "[Other]\nB=2\n", "Input Driver", "NoIR",
         "[Other]\nB=2\n\n[Remote Control]\nInput Driver=NoIR\n"},
        {"CRLF lines are kept byte for byte", "[Remote Control]\r\nA=1\r\nInput Driver=x\r\n", "Input Driver", "NoIR",
         "[Remote Control]\r\nA=1\r\nInput Driver=NoIR\r\n"},
        {"a new section in a CRLF file uses CRLF", "[Other]\r\nB=2\r\n", "Input Driver", "NoIR",
         "[Other]\r\nB=2\r\n\r\n[Remote Control]\r\nInput Driver=NoIR\r\n"},
        {"empty section header gets its first key", "[Remote Control]\n", "Input Driver", "NoIR",
         "[Remote Control]\nInput Driver=NoIR\n"},
        {"names differing in case are other keys", "[remote control]\ninput driver=x\n", "Input Driver", "NoIR",
         "[remote control]\ninput driver=x\n\n[Remote Control]\nInput Driver=NoIR\n"},
        {"keys after a broken header do not belong to the section above",
         "[Remote Control]\nA=1\n[Broken\nInput Driver=x\n", "Input Driver", "NoIR",
         "[Remote Control]\nA=1\nInput Driver=NoIR\n[Broken\nInput Driver=x\n"},
        {"a byte-order mark is kept and the first section is still found",
         "\xEF\xBB\xBF[Remote Control]\r\nInput Driver=x\r\n[Other]\r\nB=2\r\n", "Input Driver", "NoIR",
         "\xEF\xBB\xBF[Remote Control]\r\nInput Driver=NoIR\r\n[Other]\r\nB=2\r\n"},
        {"a file of only a byte-order mark keeps it", "\xEF\xBB\xBF", "Input Driver", "NoIR",
         "\xEF\xBB\xBF[Remote Control]\nInput Driver=NoIR\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new file for each case, so no case sees the lines or the lock of the one before.
        TempSettings settings;
        WriteFile(settings.Path(), c.before);
        ASSERT_TRUE(SetString(kSection, c.key, c.value));
        EXPECT_EQ(ReadFile(settings.Path()), c.after);
        // The exact bytes are not enough: the reader must also find the key where the writer put
        // it, for instance behind a byte-order mark or above a broken header.
        EXPECT_EQ(GetString(kSection, c.key), c.value);
    }
}

TEST(SettingsStore, ReadsSkipWhatTheyCannotParse) {
    struct Case {
        const char* content;
        const char* section;
        const char* key;
        const char* expected;  // null: absent
    };
    // The rules these lines pin down: a header with text after its bracket, or without the
    // bracket, opens no section, and keys below it belong to none. Blanks around key and value are
    // dropped, and one pair of quotes is taken off, which is how " x " keeps its spaces. The value
    // begins after the first '=', so "Input Driver=a=b" gives "a=b". The first of two equal keys
    // wins, and a section that appears twice is searched in both places.
    const Case cases[] = {
        {"[Remote Control]\nInput Driver=NoIR\n", kSection, "Input Driver", "NoIR"},
        {"[Remote Control]\n\tInput Driver \t=  NoIR \r\n", kSection, "Input Driver", "NoIR"},
        {"garbage\n=novalue\n[\n[]\n]]]\n\x01\xff\n[Remote Control]\nnoequals\nInput Driver=NoIR\n", kSection,
         "Input Driver", "NoIR"},
        {"Input Driver=NoIR\n", kSection, "Input Driver", nullptr},  // before any section
        {"[Remote Control] trailing\nInput Driver=NoIR\n", kSection, "Input Driver", nullptr},
        {"[Remote Control\nInput Driver=NoIR\n", kSection, "Input Driver", nullptr},
        {"[Remote Control]\n;Input Driver=NoIR\n#Input Driver=x\n", kSection, "Input Driver", nullptr},
        {"[Remote Control]\ninput driver=NoIR\n", kSection, "Input Driver", nullptr},  // case-sensitive key
        {"[REMOTE CONTROL]\nInput Driver=NoIR\n", kSection, "Input Driver", nullptr},  // case-sensitive section
        {"[Remote Control]\nInput Driver=first\nInput Driver=second\n", kSection, "Input Driver", "first"},
        {"[Remote Control]\nA=1\n[Other]\nx=1\n[Remote Control]\nInput Driver=NoIR\n", kSection, "Input Driver",
         "NoIR"},
        {"[Remote Control]\nInput Driver=\n", kSection, "Input Driver", ""},
        {"[Remote Control]\nInput Driver=a=b\n", kSection, "Input Driver", "a=b"},
        {"[Remote Control]\nInput Driver=\" x \"\n", kSection, "Input Driver", " x "},
        {"[Remote Control]\nInput Driver=NoIR", kSection, "Input Driver", "NoIR"},  // no final line feed
        {"", kSection, "Input Driver", nullptr},
        {"\xEF\xBB\xBF[Remote Control]\nInput Driver=NoIR\n", kSection, "Input Driver", "NoIR"},  // byte-order mark
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        TempSettings settings;
        WriteFile(settings.Path(), c.content);
        // No case stores this text, so finding it afterwards proves that the output was not
        // touched.
        std::string value = "<unchanged>";
        const bool found = GV_GetTStringA(c.section, c.key, &value);
        // Absent and empty must stay apart: a null expectation wants false and an untouched
        // output, while "" wants true and an emptied one.
        if (c.expected == nullptr) {
            EXPECT_FALSE(found);
            EXPECT_EQ(value, "<unchanged>");
        } else {
            EXPECT_TRUE(found);
            EXPECT_EQ(value, c.expected);
        }
    }
}

TEST(SettingsStore, IntegerKeyHoldingNoNumberReadsAsAbsent) {
    // The text stored after '=', whether it counts as a number, and which. The value matters only
    // when found is true.
    struct Case {
        const char* stored;
        bool found;
        int32_t value;
    };
    // The whole text must be one decimal number within int32_t, apart from blanks around it and a
    // leading sign. 2147483647 is read and 2147483648, one more, is absent rather than wrapped or
    // clamped. "12abc" is not cut to 12, nor "0x10" to 0.
    const Case cases[] = {
        {"0", true, 0},
        {"3", true, 3},
        {"-1", true, -1},
        {"+7", true, 7},
        {"  12  ", true, 12},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999999", false, 0},
        {"", false, 0},
        {"COM1", false, 0},
        {"12abc", false, 0},
        {"1 2", false, 0},
        {"0x10", false, 0},
        {"1.5", false, 0},
        {"-", false, 0},
        {"+", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        TempSettings settings;
        WriteFile(settings.Path(), std::string("[Remote Control]\nIRMan Driver Option=") + c.stored + "\n");
        // Differs from every number in the table, so a failed read that still wrote something
        // would show.
        int32_t value = 12345;
        EXPECT_EQ(GV_GetIntA(kSection, "IRMan Driver Option", &value), c.found);
        EXPECT_EQ(value, c.found ? c.value : 12345);
    }
}

TEST(SettingsStore, AStringBufferIsFilledOnlyWhenTheTextAndItsEndFit) {
    TempSettings settings;
    ASSERT_TRUE(SetString(kSection, "Key", "abc"));
    // Sizes on both sides of the limit for "abc": 3 holds the letters but not the NUL, 4 fits
    // exactly and 8 leaves room to spare.
    for (size_t size : {0u, 2u, 3u, 4u, 8u}) {
        SCOPED_TRACE("buffer of " + std::to_string(size));
        // Eight marker bytes and a NUL. All eight are compared below, so a partial copy shows, and
        // so does padding written after the text's end when the buffer is larger than needed.
        char buffer[9] = "xxxxxxxx";
        size_t length = 0;
        // The call succeeds even when nothing is copied, and length counts the text without its
        // NUL. A caller can therefore ask with size 0, get 3, and come back with a buffer of 4.
        ASSERT_TRUE(GV_GetStringBufferA(kSection, "Key", buffer, size, &length));
        EXPECT_EQ(length, 3u);
        // The text and its terminating NUL need four bytes; a smaller buffer is left as it was.
        EXPECT_EQ(std::string(buffer, 8), size >= 4 ? std::string("abc\0xxxx", 8) : std::string("xxxxxxxx"));
    }
}

TEST(SettingsStore, StringValuesRoundTrip) {
    TempSettings settings;
    // Values the line format would damage if written bare: the reader trims outer blanks and takes
    // off a pair of quotes, so " padded ", a lone tab and "\"quoted\"" come back whole only if the
    // writer protects them. The empty string must read as present.
    for (const std::string& value :
         {std::string(""), std::string(" padded "), std::string("\"quoted\""), std::string("a=b ; [c]"),
          std::string("\t"), std::string("\""), std::string("\"\"")}) {
        SCOPED_TRACE("[" + value + "]");
        // The same key each time, so every value also replaces the one before it, whatever quoting
        // that one needed.
        ASSERT_TRUE(SetString(kSection, "Value", value));
        EXPECT_EQ(GetString(kSection, "Value"), value);
    }
    // The ends of the range matter most: INT32_MIN has no positive counterpart in int32_t, so code
    // that negates before printing would overflow.
    for (int32_t n : {0, 1, -1, INT32_MAX, INT32_MIN}) {
        ASSERT_TRUE(GV_SetIntA(kSection, "Number", n));
        int32_t read = 42;
        ASSERT_TRUE(GV_GetIntA(kSection, "Number", &read));
        EXPECT_EQ(read, n);
    }
}

TEST(SettingsStore, RefusesWhatCannotBeWrittenAndWritesNothing) {
    struct Case {
        std::string section, key, value;
    };
    // Each name here would not read back as itself: '=' ends a key early, a leading ';' or '#'
    // makes a comment, '[' looks like a header, outer blanks are trimmed, and a line break starts
    // another line. ']' and '=' are refused in section and key names alike. Values may hold those
    // signs but no CR, LF or NUL; the explicit length 8 keeps the NUL inside the last one.
    const Case cases[] = {
        {kSection, "a=b", "v"},
        {kSection, "a]b", "v"},
        {kSection, "a\nb", "v"},
        {kSection, "", "v"},
        {kSection, " lead", "v"},
        {kSection, "trail ", "v"},
        {kSection, ";c", "v"},
        {kSection, "#c", "v"},
        {kSection, "[c", "v"},
        {"Se]ct", "Key", "v"},
        {"Se\nct", "Key", "v"},
        {"Se=ct", "Key", "v"},
        {"", "Key", "v"},
        {" Sect", "Key", "v"},
        {kSection, "Key", "two\nlines"},
        {kSection, "Key", "cr\r"},
        {kSection, "Key", std::string("nul\0byte", 8)},
    };
    TempSettings settings;
    WriteFile(settings.Path(), "[Remote Control]\nKey=old\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section + "/" + c.key + "/" + c.value);
        EXPECT_FALSE(GV_SetTStringA(c.section.c_str(), c.key.c_str(), &c.value));
        // Cases with the value "v" are refused for their names, so the integer call must refuse
        // them as well. The others have good names and a bad text, which an integer cannot have.
        if (c.value == "v") {
            EXPECT_FALSE(GV_SetIntA(c.section.c_str(), c.key.c_str(), 1));
        }
    }
    // One comparison after all cases is enough: any write that slipped through would have changed
    // the old value or added a line.
    EXPECT_EQ(ReadFile(settings.Path()), "[Remote Control]\nKey=old\n");
    // Null arguments are refused with false by setters and getters alike, not dereferenced.
    EXPECT_FALSE(GV_SetTStringA(nullptr, "Key", nullptr));
    EXPECT_FALSE(GV_SetTStringA(kSection, "Key", nullptr));
    EXPECT_FALSE(GV_SetIntA(nullptr, "Key", 1));
    EXPECT_FALSE(GV_GetIntA(kSection, "Key", nullptr));
    EXPECT_FALSE(GV_GetTStringA(kSection, nullptr, nullptr));
}

#ifndef _WIN32  // POSIX only: file modes, inode numbers, named pipes and symbolic links
TEST(SettingsStore, WriteIsAtomicKeepsPermissionsAndLeavesNoTemporaryFile) {
    TempSettings settings;
    WriteFile(settings.Path(), "[Remote Control]\nA=1\n");
    // 0640 and not 0600, the mode a new file gets, so that a replacement made with the default
    // mode would be told from one that took over the old file's mode.
    ASSERT_EQ(chmod(settings.Path().c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(stat(settings.Path().c_str(), &before), 0);
    ASSERT_TRUE(GV_SetIntA(kSection, "B", 2));
    struct stat after {};
    ASSERT_EQ(stat(settings.Path().c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);  // replaced by rename, not rewritten in place
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    // The lock file stays after the write and is expected here; a temporary file left over would
    // be a third name.
    EXPECT_EQ(FilesIn(settings.Dir().Path()), (std::vector<std::string>{"settings.ini", "settings.ini.lock"}));
}

// "Umask0022": the umask in octal.
std::string UmaskName(const ::testing::TestParamInfo<mode_t>& info) {
    std::string digits;
    // Takes three bits at a time from the highest octal digit down: for 0022 the shifts 9, 6, 3
    // and 0 give 0, 0, 2 and 2. Only letters and digits come out, as googletest requires of
    // parameter names.
    for (int shift = 9; shift >= 0; shift -= 3) digits += static_cast<char>('0' + ((info.param >> shift) & 7));
    return "Umask" + digits;
}

// New settings files, their lock and the folders made for them are their owner's only, whatever
// the umask: the process's umask may be anything (000 in some services), or so strict that the
// owner could not write a file made under it.
class SettingsModes : public ::testing::TestWithParam<mode_t> {};

TEST_P(SettingsModes, NewFilesAndFoldersAreTheOwnersOnlyWhateverTheUmask) {
    TempDir dir;
    ScopedEnv named("TOVARRA_SETTINGS", dir.File("new/tovarra/settings.ini"));
    // The umask belongs to the whole process, so it is put back right after the one call under
    // test. The ASSERT comes later because it leaves the function when it fails, and a strict
    // umask would then spoil the tests that follow.
    const mode_t old = umask(GetParam());
    const bool written = GV_SetIntA(kSection, "A", 1);
    umask(old);
    ASSERT_TRUE(written);
    // A missing path gives 07777, which equals none of the expected modes, so it fails as a
    // mismatch. lstat judges the entry itself and not what a link points to.
    const auto mode = [](const std::string& path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777u;
    };
    EXPECT_EQ(mode(dir.File("new")), 0700u);
    EXPECT_EQ(mode(dir.File("new/tovarra")), 0700u);
    EXPECT_EQ(mode(dir.File("new/tovarra/settings.ini")), 0600u);
    EXPECT_EQ(mode(dir.File("new/tovarra/settings.ini.lock")), 0600u);
}

// 0000 takes nothing away, so a mode that is too open shows as it is. 0277 takes the owner's write
// bit: a file asked for with 0600 would be made 0400, and a folder with 0700 would be 0500, so the
// store cannot rely on the creation mode alone.
INSTANTIATE_TEST_SUITE_P(Umasks, SettingsModes, ::testing::Values(0000, 0022, 0077, 0277), UmaskName);

#endif

// A writer killed between making its temporary file and renaming it leaves that file behind;
// the next writer removes those of writers that no longer run and keeps everything else.
// 2147483644 names no process: it is above Linux's largest process id and far beyond the ids
// Windows hands out.
TEST(SettingsStore, TemporaryFilesOfWritersThatNoLongerRunAreRemoved) {
    TempSettings settings;
    WriteFile(settings.Path(), "[Remote Control]\nA=1\n");
    // Still below the largest 32-bit signed number, 2147483647, so it reads as a proper process id
    // and cleanup has to ask whether such a process runs.
    const std::string dead = "2147483644";
    const std::string live = std::to_string(CurrentProcessId());
    struct Planted {
        std::string name;
        bool removed;
    };
    // Only the exact form counts: a dot, the settings file's name, ".tmp-", a process id without
    // leading zeros, '-' and a number that may go up to 4294967295. Everything that strays from
    // it, by an ending, a missing dot or another file's name, must survive even though its process
    // is gone.
    const std::vector<Planted> planted = {
        {".settings.ini.tmp-" + dead + "-0", true},
        {".settings.ini.tmp-" + dead + "-4294967295", true},
        {".settings.ini.tmp-" + live + "-99", false},  // a write under way in a running process
        {".other.ini.tmp-" + dead + "-0", false},      // another file's
        {".settings.ini.tmp-" + dead, false},          // names this store never makes
        {".settings.ini.tmp-" + dead + "-0.bak", false},
        {".settings.ini.tmp-0" + dead + "-0", false},
        {"settings.ini.tmp-" + dead + "-0", false},
    };
    // The listing expected after the write. The lock file is not planted; the write itself makes
    // it.
    std::vector<std::string> kept = {"settings.ini", "settings.ini.lock"};
    for (const auto& file : planted) {
        WriteFile(settings.Dir().File(file.name), "half of an old write");
        if (!file.removed) kept.push_back(file.name);
    }
    // FilesIn returns sorted names, so the expected list needs the same order, with the dot files
    // before "settings.ini".
    std::sort(kept.begin(), kept.end());
    // Cleanup has no call of its own; it happens as part of an ordinary write.
    ASSERT_TRUE(GV_SetIntA(kSection, "B", 2));
    EXPECT_EQ(ReadFile(settings.Path()), "[Remote Control]\nA=1\nB=2\n");
    EXPECT_EQ(FilesIn(settings.Dir().Path()), kept);
}

// The portable counterpart of the permission and inode test, which is built for POSIX only.
TEST(SettingsStore, WriteLeavesNoTemporaryFile) {
    TempSettings settings;
    WriteFile(settings.Path(), "[Remote Control]\nA=1\n");
    ASSERT_TRUE(GV_SetIntA(kSection, "B", 2));
    EXPECT_EQ(ReadFile(settings.Path()), "[Remote Control]\nA=1\nB=2\n");
    EXPECT_EQ(FilesIn(settings.Dir().Path()), (std::vector<std::string>{"settings.ini", "settings.ini.lock"}));
}

TEST(SettingsStore, UnusableFileFailsTheWriteWithoutDamage) {
    TempSettings settings;
    // The path is a directory: nothing can be read, so nothing is replaced.
    ASSERT_TRUE(std::filesystem::create_directory(settings.Path()));
    EXPECT_FALSE(SetString(kSection, "Input Driver", "NoIR"));
    EXPECT_EQ(GetString(kSection, "Input Driver"), "<unchanged>");
    // The directory must still be there: a store that took "cannot read" for "empty" would try to
    // put a new file in its place.
    EXPECT_TRUE(std::filesystem::is_directory(settings.Path()));
}

// A settings file beyond the size limit has no keys and is never replaced: judged by its size, it
// is neither read whole nor rewritten. (Sparse: no disk space is used.)
TEST(SettingsStore, AFileBeyondTheSizeLimitIsNeitherReadNorReplaced) {
    TempSettings settings;
    const std::string text = "[Remote Control]\nInput Driver=NoIR\n";
    WriteFile(settings.Path(), text);
    // The text stays at the start and zeros follow, so a reader that ignored the size would find
    // the key in the second line. Only the size can explain the result "<unchanged>".
    std::filesystem::resize_file(settings.Path(), 1ull << 30);  // 1 GiB, the text first
    const auto before = std::filesystem::last_write_time(settings.Path());
    EXPECT_EQ(GetString(kSection, "Input Driver"), "<unchanged>");
    EXPECT_FALSE(SetString(kSection, "Input Driver", "IRManDriverV1"));
    EXPECT_EQ(std::filesystem::file_size(settings.Path()), 1ull << 30);
    // With the size also unchanged, this shows that the refused write did not touch the file, not
    // even to write the same bytes again.
    EXPECT_EQ(std::filesystem::last_write_time(settings.Path()), before);
    // Back within the limit, its keys read again.
    std::filesystem::resize_file(settings.Path(), text.size());
    EXPECT_EQ(GetString(kSection, "Input Driver"), "NoIR");
}

// Another process (here another handle of this one) holding the settings lock makes a write fail
// once the bounded wait is over, instead of waiting as long as the lock is held.
TEST(SettingsStore, AWriteFailsWhenTheLockStaysHeldByAnother) {
    TempSettings settings;
    WriteFile(settings.Path(), "[Remote Control]\nInput Driver=NoIR\n");
    {
        // Takes the same lock file the store uses, the settings path with ".lock" added, and holds
        // it until the end of this block.
        platform::files::ExclusiveLock other(settings.Path() + ".lock", 0600);
        // Without this, a lock that was never obtained would make the next check fail for the
        // wrong reason.
        ASSERT_TRUE(other.Held());
        EXPECT_FALSE(GV_SetIntA(kSection, "IRMan Driver Option", 1));
        EXPECT_EQ(ReadFile(settings.Path()), "[Remote Control]\nInput Driver=NoIR\n");
    }
    // The same call succeeds once the lock is released, so the lock, and nothing about the file or
    // the key, caused the failure above.
    EXPECT_TRUE(GV_SetIntA(kSection, "IRMan Driver Option", 1));
}

// "dir/missing/../settings.ini" names dir/settings.ini: written and read there, and no folder
// "missing" is made on the way.
TEST(SettingsStore, DotDotPastAMissingFolderMakesNoStrayFolder) {
    TempDir dir;
    ScopedEnv named("TOVARRA_SETTINGS", dir.File("dd/../s.ini"));
    ASSERT_TRUE(SetString(kSection, "Input Driver", "NoIR"));
    EXPECT_EQ(GetString(kSection, "Input Driver"), "NoIR");
    // POSIX does not resolve "dd/../s.ini" while dd is absent, so the store has to fold the ".."
    // itself; making dd first would also work but leave this folder behind.
    EXPECT_FALSE(std::filesystem::exists(dir.File("dd")));
    EXPECT_EQ(ReadFile(dir.File("s.ini")), "[Remote Control]\nInput Driver=NoIR\n");
}

#ifndef _WIN32  // POSIX only: the working directory's files, links
// A relative TOVARRA_SETTINGS is not used: the folder a host runs in would choose its settings.
TEST(SettingsStore, ARelativeFileNameIsNotUsed) {
    TempDir dir;
    // The planted file holds the very key asked for, so using the relative name would show at once
    // as "planted".
    WriteFile(dir.File("s.ini"), "[Remote Control]\nInput Driver=planted\n");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // The working directory is shared by the whole process. The loop below uses EXPECT, which goes
    // on after a failure, so the change back is reached in every case.
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    for (const char* name : {"s.ini", "./s.ini", "new/s.ini"}) {
        SCOPED_TRACE(name);
        ScopedEnv named("TOVARRA_SETTINGS", name);
        EXPECT_EQ(GetString(kSection, "Input Driver"), "<unchanged>");
        EXPECT_FALSE(SetString(kSection, "Input Driver", "NoIR"));
    }
    EXPECT_EQ(chdir(old), 0);
    // Neither "new" nor a lock file may appear: the relative name is turned down before anything
    // is created.
    EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"s.ini"}));
    EXPECT_EQ(ReadFile(dir.File("s.ini")), "[Remote Control]\nInput Driver=planted\n");
}

// A settings file that is there but cannot be read (a loop of links, one through a loop, a
// directory) is never replaced: the write fails and what is there stays as it was.
TEST(SettingsStore, AFileThatCannotBeReadIsNeverReplaced) {
    TempDir dir;
    // The link names itself, so following it never reaches a file and opening it fails. The second
    // link is sound in itself but leads into that loop.
    ASSERT_EQ(symlink("loop", dir.File("loop").c_str()), 0);
    ASSERT_EQ(symlink(dir.File("loop").c_str(), dir.File("to-loop.ini").c_str()), 0);
    ASSERT_TRUE(std::filesystem::create_directory(dir.File("folder.ini")));
    // Something inside the folder, to prove later that the refused writes neither emptied nor
    // replaced it.
    WriteFile(dir.File("folder.ini/inside"), "kept");
    for (const char* name : {"loop", "to-loop.ini", "folder.ini"}) {
        SCOPED_TRACE(name);
        ScopedEnv named("TOVARRA_SETTINGS", dir.File(name));
        EXPECT_FALSE(SetString(kSection, "Input Driver", "NoIR"));
        EXPECT_FALSE(GV_SetIntA(kSection, "IRMan Driver Option", 1));
        EXPECT_EQ(GetString(kSection, "Input Driver"), "<unchanged>");
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("loop")));
    EXPECT_EQ(std::filesystem::read_symlink(dir.File("loop")), "loop");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("to-loop.ini")));
    EXPECT_EQ(ReadFile(dir.File("folder.ini/inside")), "kept");
    // Each name has gained a lock file although its writes failed, since the lock is made before
    // the write is given up. No temporary file is left beside them.
    EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"folder.ini", "folder.ini.lock", "loop", "loop.lock",
                                                             "to-loop.ini", "to-loop.ini.lock"}));
}

// Without root, a file its owner may not read: the write fails and every setting in it stays.
TEST(SettingsStore, AFileWithoutReadPermissionKeepsEverySetting) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
    TempSettings settings;
    const std::string text = "[Remote Control]\nInput Driver=IRManDriverV1\nIRMan Driver Option=2\n";
    WriteFile(settings.Path(), text);
    // 0200 allows writing but not reading. Replacing a file by rename needs rights on the folder
    // only, so the system would not stop a store that took the unreadable file for an empty one
    // and lost "IRMan Driver Option".
    ASSERT_EQ(chmod(settings.Path().c_str(), 0200), 0);
    EXPECT_FALSE(SetString(kSection, "Input Driver", "NoIR"));
    // Gives the read permission back so that the test itself can compare the content.
    ASSERT_EQ(chmod(settings.Path().c_str(), 0600), 0);
    EXPECT_EQ(ReadFile(settings.Path()), text);
}
#endif

#ifndef _WIN32  // POSIX only: named pipes and symbolic links
TEST(SettingsStore, OnlyARegularFileIsReadOrReplaced) {
    TempSettings settings;
    // A pipe (or a device such as /dev/null) at the path: no keys, no write, no hang.
    ASSERT_EQ(mkfifo(settings.Path().c_str(), 0600), 0);
    EXPECT_EQ(GetString(kSection, "Input Driver"), "<unchanged>");
    EXPECT_FALSE(SetString(kSection, "Input Driver", "NoIR"));
    struct stat st {};
    ASSERT_EQ(lstat(settings.Path().c_str(), &st), 0);
    // Still a pipe: a rename onto the path would have left a regular file here.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(SettingsStore, LinkedFileStaysALink) {
    TempSettings settings;
    const std::string target = settings.Dir().File("real.ini");
    WriteFile(target, "; mine\n");
    // A rename onto the link's own name would replace the link and leave real.ini stale, so the
    // store has to find the target and replace that instead.
    ASSERT_EQ(symlink(target.c_str(), settings.Path().c_str()), 0);
    ASSERT_TRUE(SetString(kSection, "Input Driver", "NoIR"));
    EXPECT_TRUE(std::filesystem::is_symlink(settings.Path()));
    EXPECT_EQ(ReadFile(target), "; mine\n\n[Remote Control]\nInput Driver=NoIR\n");
}

// In a folder everyone may write to (with the sticky bit, as /tmp), a settings file that is
// someone else's link is not written through: the write fails and the link's target is left.
TEST(SettingsStore, AnotherUsersLinkInASharedFolderIsNotWrittenThrough) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    TempDir dir;
    const std::string shared = dir.File("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    // Set apart from mkdir because the umask takes bits from the mode given there, while chmod
    // sets 01777 exactly.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string target = dir.File("mine.ini");
    WriteFile(target, "; mine\n");
    const std::string link = shared + "/settings.ini";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // lchown gives away the link and not its target, so the target stays the test's own file and
    // only the link's owner can be the reason for refusing.
    if (lchown(link.c_str(), 4343, 4343) != 0) GTEST_SKIP() << "this system refuses to give a link to uid 4343";
    ScopedEnv named("TOVARRA_SETTINGS", link);
    EXPECT_FALSE(SetString(kSection, "Input Driver", "NoIR"));
    EXPECT_EQ(ReadFile(target), "; mine\n");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}
#endif

TEST(SettingsStore, LocationFollowsTheEnvironmentOnEveryCall) {
    TempDir dir;
    {
        ScopedEnv named("TOVARRA_SETTINGS", dir.File("a.ini"));
        ASSERT_TRUE(SetString(kSection, "Input Driver", "A"));
    }
    {
        ScopedEnv named("TOVARRA_SETTINGS", dir.File("b.ini"));
        ASSERT_TRUE(SetString(kSection, "Input Driver", "B"));
        EXPECT_EQ(GetString(kSection, "Input Driver"), "B");
    }
    {
        ScopedEnv named("TOVARRA_SETTINGS", dir.File("a.ini"));
        // b.ini was written and read in between, so getting "A" shows that neither the path nor
        // the content of an earlier call is remembered.
        EXPECT_EQ(GetString(kSection, "Input Driver"), "A");
    }
#ifdef _WIN32
    {
        // Without TOVARRA_SETTINGS: under the user's application data folder, made as needed.
        ScopedEnv named("TOVARRA_SETTINGS", nullptr);
        ScopedEnv appdata("APPDATA", dir.File("appdata"));
        ASSERT_TRUE(SetString(kSection, "Input Driver", "appdata"));
        // The folder name is capitalised here and lower case under the POSIX locations below.
        EXPECT_EQ(ReadFile(dir.File("appdata/Tovarra/settings.ini")), "[Remote Control]\nInput Driver=appdata\n");
        EXPECT_EQ(GetString(kSection, "Input Driver"), "appdata");
    }
#else
    {
        // Without TOVARRA_SETTINGS: under XDG_CONFIG_HOME, directories made as needed.
        ScopedEnv named("TOVARRA_SETTINGS", nullptr);
        ScopedEnv config("XDG_CONFIG_HOME", dir.File("config"));
        ASSERT_TRUE(SetString(kSection, "Input Driver", "xdg"));
        EXPECT_EQ(ReadFile(dir.File("config/tovarra/settings.ini")), "[Remote Control]\nInput Driver=xdg\n");
    }
    {
        // Else under ~/.config.
        ScopedEnv named("TOVARRA_SETTINGS", "");
        // TOVARRA_SETTINGS is empty in this block, not absent, and must count as not set; with
        // XDG_CONFIG_HOME gone too, only HOME is left to go by.
        ScopedEnv config("XDG_CONFIG_HOME", nullptr);
        ScopedEnv home("HOME", dir.File("home"));
        ASSERT_TRUE(SetString(kSection, "Input Driver", "home"));
        EXPECT_EQ(ReadFile(dir.File("home/.config/tovarra/settings.ini")), "[Remote Control]\nInput Driver=home\n");
        EXPECT_EQ(GetString(kSection, "Input Driver"), "home");
    }
#endif
}

TEST(SettingsStore, ValuesPersistAcrossProcesses) {
    TempSettings settings;
    ASSERT_TRUE(SetString(kSection, "Input Driver", "IRManDriverV1"));
    std::string output;
    ASSERT_EQ(RunTool({"get", kSection, "Input Driver"}, &output), 0);
    // The tool prints the value alone, without a line end, and the child finds the same file as
    // this process.
    EXPECT_EQ(output, "IRManDriverV1");

    // Now the other way round: the child writes and this process reads, which would fail if the
    // store kept values in memory between calls.
    ASSERT_EQ(RunTool({"set", kSection, "IRMan Driver Option", "3"}), 0);
    int32_t option = 0;
    ASSERT_TRUE(GV_GetIntA(kSection, "IRMan Driver Option", &option));
    EXPECT_EQ(option, 3);
    EXPECT_EQ(GetString(kSection, "Input Driver"), "IRManDriverV1");
    // Status 1 means that the tool ran and the key is absent; a tool that did not start would give
    // -1.
    EXPECT_EQ(RunTool({"get", kSection, "Missing"}, &output), 1);
}

TEST(SettingsStore, ConcurrentWritersInOtherProcessesLoseNothing) {
    TempSettings settings;
    WriteFile(settings.Path(), "; keep this comment\n[Other]\nkeep=1\n");
    constexpr int kWrites = 60;
    ChildProcess a, b;
    // Both tools and the loop below rewrite the one file as a whole, so two writers starting from
    // the same old content would drop each other's key. Only holding the lock from reading to
    // renaming prevents that. The prefixes A, B and C keep the keys apart: 180 in all.
    ASSERT_TRUE(a.Start(SETTINGS_TOOL, {"fill", kSection, "A", std::to_string(kWrites)}));
    ASSERT_TRUE(b.Start(SETTINGS_TOOL, {"fill", kSection, "B", std::to_string(kWrites)}));
    // This process writes too, meanwhile.
    for (int i = 0; i < kWrites; ++i) ASSERT_TRUE(GV_SetIntA("Third", ("C" + std::to_string(i)).c_str(), i));
    // Both tools must have ended, and ended well, before their keys are looked for.
    ASSERT_EQ(a.Wait(60000), 0);
    ASSERT_EQ(b.Wait(60000), 0);
    for (const char* prefix : {"A", "B"}) {
        for (int i = 0; i < kWrites; ++i) {
            const std::string key = prefix + std::to_string(i);
            int32_t value = -1;
            ASSERT_TRUE(GV_GetIntA(kSection, key.c_str(), &value)) << key;
            EXPECT_EQ(value, i);
        }
    }
    for (int i = 0; i < kWrites; ++i) {
        int32_t value = -1;
        ASSERT_TRUE(GV_GetIntA("Third", ("C" + std::to_string(i)).c_str(), &value));
    }
    // With start position 0, rfind can match only at the very beginning, so this asks whether the
    // file still starts with the planted lines after all the rewrites.
    EXPECT_EQ(ReadFile(settings.Path()).rfind("; keep this comment\n[Other]\nkeep=1\n", 0), 0u);
}

TEST(SettingsStore, ConcurrentThreadsLoseNothing) {
    TempSettings settings;
    constexpr int kThreads = 4;
    constexpr int kWrites = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < kWrites; ++i) {
                const std::string key = "T" + std::to_string(t) + "-" + std::to_string(i);
                EXPECT_TRUE(GV_SetIntA(kSection, key.c_str(), i));
                int32_t read = -1;
                // Other threads replace the file between this write and this read; the key must be
                // in every version that follows.
                EXPECT_TRUE(GV_GetIntA(kSection, key.c_str(), &read));
                EXPECT_EQ(read, i);
            }
        });
    }
    // All threads must be done before the final check, and destroying a std::thread that was not
    // joined would end the program.
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kWrites; ++i) {
            int32_t value = -1;
            // All 100 keys, 4 threads with 25 writes each, must be there at the end. A key could
            // pass the thread's own check above and still be lost to a later rewrite from old
            // content.
            EXPECT_TRUE(GV_GetIntA(kSection, ("T" + std::to_string(t) + "-" + std::to_string(i)).c_str(), &value));
        }
    }
}
