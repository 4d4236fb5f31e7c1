// `tovarra check`: the report and exit status for a table of key files.
#include <stdio.h>
#include <stdlib.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_env.h"
#include "tools/cli/check.h"
#include "tools/cli/command.h"

namespace {

// Writes a key file into a fresh directory, runs the check on it and reads the report back as
// text. googletest makes a new fixture object for each test, so tests do not share a directory;
// within one test the tables reuse the single name k.
class CheckTest : public ::testing::Test {
protected:
    // Binary mode keeps the bytes as given, carriage returns, byte-order marks and zero bytes
    // included. A second call with the same name replaces the former content. The stream is a
    // temporary, closed at the end of its statement, so the file is complete when its path is
    // returned.
    std::string Write(const std::string& name, const std::string& content) {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Runs the check on a file and returns its report with the directory left out.
    std::string Check(const std::string& path, int* status) {
        FILE* out = TemporaryFile();
        // Without a file to write to, the status keeps the value the caller gave it, -1 in these
        // tests, which no row of the table expects.
        if (out == nullptr) {
            ADD_FAILURE() << "no temporary file";
            return {};
        }
        cli::Console console(out, false);
        *status = cli::CheckKeyFile(path, console);
        std::string report;
        // C wants a positioning call between writing and reading on one stream. rewind is that
        // call, and it goes back to the start, so the loop reads the report from its first byte.
        rewind(out);
        char chunk[4096];
        // fread returns 0 at the end or on an error, which ends the loop. The last chunk is
        // usually short and is appended with its true length n, not the size of the buffer.
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, out)) > 0;) report.append(chunk, n);
        fclose(out);
        // Erases the directory wherever it occurs, the slash after it included, so the expected
        // texts do not depend on where this run put its files: "DIR/k:2: IRVK_PLAY ..." becomes
        // "k:2: IRVK_PLAY ...". Each erasure shortens the text, so the loop ends.
        for (size_t at; (at = report.find(m_dir + "/")) != std::string::npos;) report.erase(at, m_dir.size() + 1);
        return report;
    }

    // Declared before m_dir, which is initialised from it: members are made in the order of their
    // declaration. The directory lasts as long as the fixture object.
    TempDir m_temp;
    const std::string m_dir = m_temp.Path();
};

struct Case {
    const char* what;
    const char* content;
    int status;
    const char* report;
};

const Case kCases[] = {
    {"every entry binds", "# lounge remote\nIRVK_PLAY 78563412 BC9A\nIRVK_STOP 0x0A0B0C0D 0xF00F\n", 0,
     "k:2: IRVK_PLAY (0x200000) is bound to raw code 0xBC9A78563412 (78563412 BC9A)\n"
     "k:3: IRVK_STOP (0x210000) is bound to raw code 0xF00F0A0B0C0D (0A0B0C0D F00F)\n"
     "k: 2 bindings, 1 other line skipped; the whole file was read\n"},
    {"an empty file binds nothing, which is a problem", "", 1,
     "k: 0 bindings; the whole file was read; it binds nothing\n"},
    {"so does a file of comments only", "# lounge remote\n; to be learned\n", 1,
     "k: 0 bindings, 2 other lines skipped; the whole file was read; it binds nothing\n"},
    {"an entry over three lines, two on one line, a last line without a line feed",
     "IRVK_PAUSE\n1F2E3D4C\n0\nIRVK_1 1 0 IRVK_2 2 0\nIRVK_3 3 0", 0,
     "k:1: IRVK_PAUSE (0x220000) is bound to raw code 0x00001F2E3D4C (1F2E3D4C 0000)\n"
     "k:4: IRVK_1 (0x170000) is bound to raw code 0x000000000001 (00000001 0000)\n"
     "k:4: IRVK_2 (0x180000) is bound to raw code 0x000000000002 (00000002 0000)\n"
     "k:5: IRVK_3 (0x190000) is bound to raw code 0x000000000003 (00000003 0000)\n"
     "k: 4 bindings; the whole file was read\n"},
    {"a raw code bound twice names the earlier line",
     "Name Lounge remote\nIRVK_PLAY 78563412 BC9A\nIRVK_RECORD 78563412 bc9a\n", 1,
     "k:2: IRVK_PLAY (0x200000) is bound to raw code 0xBC9A78563412 (78563412 BC9A)\n"
     "k:3: IRVK_RECORD binds nothing: raw code 0xBC9A78563412 is already bound to IRVK_PLAY at line 2\n"
     "k: 1 binding, 1 entry binds nothing, 1 other line skipped; the whole file was read\n"},
    {"unknown names and IRVK_UNKNOWN bind nothing, with a hint for a case slip",
     "IRVK_PLAYY 1 0\nIrvk_Play 2 0\nIRVK_UNKNOWN 3 0\nIdle 4 0\nIRVK_OFF 5 0\n", 1,
     "k:1: IRVK_PLAYY binds nothing: 'IRVK_PLAYY' is not a key name (did you mean IRVK_PLAY?)\n"
     "k:2: Irvk_Play binds nothing: 'Irvk_Play' is not a key name (key names are case-sensitive: IRVK_PLAY)\n"
     "k:3: IRVK_UNKNOWN binds nothing: IRVK_UNKNOWN stands for no key\n"
     "k:4: Idle binds nothing: 'Idle' is not a key name (a line whose first word begins with a capital I is read as a "
     "key entry)\n"
     "k:5: IRVK_OFF (0x10000) is bound to raw code 0x000000000005 (00000005 0000)\n"
     "k: 1 binding, 4 entries bind nothing; the whole file was read\n"},
    {"skipped lines that look like mistakes are reported but do not fail the check",
     "; comment\nirvk_play 1 0\nVK_RETURN 11223344 5566\nvk_space 1 2\nIRVK_MENU 1 0\n", 0,
     "k:2: skipped line: 'irvk_play' is not written in capitals, so the line is not read as a key entry (write "
     "IRVK_PLAY)\n"
     "k:3: skipped line: 'VK_RETURN' is a keyboard key name; a key file binds only IRVK_ keys\n"
     "k:4: skipped line: 'vk_space' is a keyboard key name; a key file binds only IRVK_ keys\n"
     "k:5: IRVK_MENU (0x20000) is bound to raw code 0x000000000001 (00000001 0000)\n"
     "k: 1 binding, 3 skipped lines look like a mistake, 1 other line skipped; the whole file was read\n"},
    {"a comment beginning with I stops the reading; later entries are not read",
     "IRVK_UP 1 0\nIf in doubt, ask\nIRVK_DOWN 2 0\n", 1,
     "k:1: IRVK_UP (0x40000) is bound to raw code 0x000000000001 (00000001 0000)\n"
     "k:2: reading stopped at the entry 'If': low half (line 2): \"in\" is not a hexadecimal number; nothing after "
     "it is read (a line whose first word begins with a capital I is read as a key entry; begin comments with '#')\n"
     "k: 1 binding; reading stopped at line 2\n"},
    {"near misses of key names are named",
     "IRVK_VOLUME_UP 1 0\nIRVKPLAY 2 0\nIRVK_FASTFOWARD 3 0\nIRVK_10 4 0\nirvk_volume_down 5 0\n"
     "IRVK_HOME 6 0\nIRVK_FASTFRWAD 7 0\nIRVK_PLAYXYZ 8 0\n",
     1,
     "k:1: IRVK_VOLUME_UP binds nothing: 'IRVK_VOLUME_UP' is not a key name (did you mean IRVK_VOLUMEUP?)\n"
     "k:2: IRVKPLAY binds nothing: 'IRVKPLAY' is not a key name (did you mean IRVK_PLAY?)\n"
     "k:3: IRVK_FASTFOWARD binds nothing: 'IRVK_FASTFOWARD' is not a key name (did you mean IRVK_FASTFORWARD?)\n"
     "k:4: IRVK_10 binds nothing: 'IRVK_10' is not a key name (did you mean IRVK_0 or IRVK_1?)\n"
     "k:5: skipped line: 'irvk_volume_down' is not written in capitals, so the line is not read as a key entry "
     "(did you mean IRVK_VOLUMEDOWN?)\n"
     "k:6: IRVK_HOME (0x5E0000) is bound to raw code 0x000000000006 (00000006 0000)\n"
     "k:7: IRVK_FASTFRWAD binds nothing: 'IRVK_FASTFRWAD' is not a key name (did you mean IRVK_FASTFORWARD?)\n"
     "k:8: IRVK_PLAYXYZ binds nothing: 'IRVK_PLAYXYZ' is not a key name\n"
     "k: 1 binding, 6 entries bind nothing, 1 skipped line looks like a mistake; the whole file was read\n"},
    {"key names in another tool's style name the IRVK key when there is one",
     "KEY_PLAY 1 0\nKEY_VOLUME_UP 2 0\nkey_power 3 0\nKEY_VOLUMUP 4 0\nKEY_PLAYPAUSE 5 0\nIRVK_STOP 6 0\n", 0,
     "k:1: skipped line: 'KEY_PLAY' is a key name in another tool's style; a key file binds only IRVK_ keys (write "
     "IRVK_PLAY)\n"
     "k:2: skipped line: 'KEY_VOLUME_UP' is a key name in another tool's style; a key file binds only IRVK_ keys "
     "(write IRVK_VOLUMEUP)\n"
     "k:3: skipped line: 'key_power' is a key name in another tool's style; a key file binds only IRVK_ keys (write "
     "IRVK_OFF)\n"
     "k:4: skipped line: 'KEY_VOLUMUP' is a key name in another tool's style; a key file binds only IRVK_ keys (did "
     "you mean IRVK_VOLUMEUP?)\n"
     "k:5: skipped line: 'KEY_PLAYPAUSE' is a key name in another tool's style; a key file binds only IRVK_ keys\n"
     "k:6: IRVK_STOP (0x210000) is bound to raw code 0x000000000006 (00000006 0000)\n"
     "k: 1 binding, 5 skipped lines look like a mistake; the whole file was read\n"},
    {"short forms and other tools' names for a key name the key they stand for",
     "IRVK_VOLUP 1 0\nIRVK_VOLDOWN 2 0\nIRVK_POWER 3 0\nIRVK_OK 4 0\nIRVK_FFWD 5 0\nIRVK_CHUP 6 0\n"
     "irvk_chdown 7 0\nKEY_OK 8 0\nBTN_LEFT 9 0\n",
     1,
     "k:1: IRVK_VOLUP binds nothing: 'IRVK_VOLUP' is not a key name (did you mean IRVK_VOLUMEUP?)\n"
     "k:2: IRVK_VOLDOWN binds nothing: 'IRVK_VOLDOWN' is not a key name (did you mean IRVK_VOLUMEDOWN?)\n"
     "k:3: IRVK_POWER binds nothing: 'IRVK_POWER' is not a key name (did you mean IRVK_OFF?)\n"
     "k:4: IRVK_OK binds nothing: 'IRVK_OK' is not a key name (did you mean IRVK_ENTER?)\n"
     "k:5: IRVK_FFWD binds nothing: 'IRVK_FFWD' is not a key name (did you mean IRVK_FASTFORWARD?)\n"
     "k:6: IRVK_CHUP binds nothing: 'IRVK_CHUP' is not a key name (did you mean IRVK_CHANNELUP?)\n"
     "k:7: skipped line: 'irvk_chdown' is not written in capitals, so the line is not read as a key entry (did you "
     "mean IRVK_CHANNELDOWN?)\n"
     "k:8: skipped line: 'KEY_OK' is a key name in another tool's style; a key file binds only IRVK_ keys (write "
     "IRVK_ENTER)\n"
     "k:9: skipped line: 'BTN_LEFT' is a key name in another tool's style; a key file binds only IRVK_ keys (write "
     "IRVK_LBUTTONDOWN)\n"
     "k: 0 bindings, 6 entries bind nothing, 3 skipped lines look like a mistake; the whole file was read; it binds "
     "nothing\n"},
    {"a third number after an entry's two is skipped with the rest of its line",
     "IRVK_PLAY 1 2 3\nIRVK_STOP 4 5 0x6 IRVK_MENU 7 8\nIRVK_UP 9\n0\n; comment\nIRVK_DOWN A\nB\n0C\n", 0,
     "k:1: IRVK_PLAY (0x200000) is bound to raw code 0x000200000001 (00000001 0002)\n"
     "k:1: skipped line: a third number '3' follows the two of IRVK_PLAY; an entry has two (the raw code's low and "
     "high half), so the receiver skips '3' and the rest of its line\n"
     "k:2: IRVK_STOP (0x210000) is bound to raw code 0x000500000004 (00000004 0005)\n"
     "k:2: skipped line: a third number '0x6' follows the two of IRVK_STOP; an entry has two (the raw code's low and "
     "high half), so the receiver skips '0x6' and the rest of its line\n"
     "k:3: IRVK_UP (0x40000) is bound to raw code 0x000000000009 (00000009 0000)\n"
     "k:6: IRVK_DOWN (0x50000) is bound to raw code 0x000B0000000A (0000000A 000B)\n"
     "k:8: skipped line: a third number '0C' follows the two of IRVK_DOWN (line 6); an entry has two (the raw "
     "code's low and high half), so the receiver skips '0C' and the rest of its line\n"
     "k: 4 bindings, 3 skipped lines look like a mistake, 1 other line skipped; the whole file was read\n"},
    {"a byte-order mark makes the first name unreadable", "\xEF\xBB\xBFIRVK_PLAY 1 0\nIRVK_STOP 2 0\n", 1,
     "k:1: IRVK_PLAY binds nothing: the file begins with a UTF-8 byte-order mark (as Notepad writes), which makes the "
     "first name unreadable, so the receiver skips it and the rest of line 1 (save the file as UTF-8 without the "
     "mark)\n"
     "k:2: IRVK_STOP (0x210000) is bound to raw code 0x000000000002 (00000002 0000)\n"
     "k: 1 binding, 1 entry binds nothing; the whole file was read\n"},
    {"a byte-order mark before a comment costs nothing", "\xEF\xBB\xBF; lounge\nIRVK_STOP 2 0\n", 0,
     "k:2: IRVK_STOP (0x210000) is bound to raw code 0x000000000002 (00000002 0000)\n"
     "k: 1 binding, 1 other line skipped; the whole file was read\n"},
    {"an entry written with '=' is named at its own line, also where the file ends", "IRVK_UP 1 0\nIRVK_PLAY=7 8\n\n",
     1,
     "k:1: IRVK_UP (0x40000) is bound to raw code 0x000000000001 (00000001 0000)\n"
     "k:2: reading stopped at the entry 'IRVK_PLAY=7': the file ends before its high half; nothing after it is read "
     "(a name ends at the first blank: write IRVK_PLAY, a blank, then its two numbers, without '=')\n"
     "k: 1 binding; reading stopped at line 2\n"},
    {"a number above FFFFFFFF stops the reading", "IRVK_LEFT 123456789 0\nIRVK_RIGHT 1 0\n", 1, nullptr},
    {"a missing high half at the end of the file stops the reading", "IRVK_PLAY 12", 1, nullptr},
    {"control bytes of a token are shown escaped", "I\x1b[31m 1 0\n", 1,
     "k:1: I\\x1B[31m binds nothing: 'I\\x1B[31m' is not a key name (a line whose first word begins with a capital I "
     "is read as a key entry)\n"
     "k: 0 bindings, 1 entry binds nothing; the whole file was read; it binds nothing\n"},
    {"control bytes where a number stands are shown escaped", "IRVK_PLAY \x1b[2J\x9b 0\n", 1,
     "k:1: reading stopped at the entry 'IRVK_PLAY': low half (line 1): \"\\x1B[2J\\x9B\" is not a hexadecimal "
     "number; nothing after it is read\n"
     "k: 0 bindings; reading stopped at line 1\n"},
};

// Runs the rows in order on one file name, each replacing the content of the row before. The
// checks are EXPECT ones, so a row that fails does not keep the later rows from running, and the
// trace names the row in the failure message.
TEST_F(CheckTest, ReportsAndExitStatusForEachKeyFile) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string path = Write("k", c.content);
        int status = -1;
        const std::string report = Check(path, &status);
        EXPECT_EQ(status, c.status);
        if (c.report != nullptr) {
            EXPECT_EQ(report, c.report);
        } else {
            EXPECT_NE(report.find("k:1: reading stopped at the entry 'IRVK_"), std::string::npos) << report;
            EXPECT_NE(report.find("reading stopped at line 1\n"), std::string::npos) << report;
        }
    }
}

// What Notepad and PowerShell save as "Unicode": UTF-16, with or without a byte-order mark.
TEST_F(CheckTest, SaysAUtf16FileIsNotReadAndHowToSaveIt) {
    // Plain ASCII, so that widening each character by a zero byte gives valid UTF-16. The lines
    // end in CR LF, as Windows editors write them.
    const std::string text = "# lounge\r\nIRVK_PLAY 78563412 BC9A\r\nIRVK_STOP 1 0\r\n";
    auto utf16 = [&](bool little, bool mark) {
        std::string out = mark ? (little ? "\xFF\xFE" : "\xFE\xFF") : "";
        // The zero byte follows the character in little-endian and precedes it in big-endian: '#'
        // becomes 23 00 or 00 23. The braces build a string of two characters; a literal converted
        // to a string would be cut at the zero byte.
        for (char c : text) out += little ? std::string{c, '\0'} : std::string{'\0', c};
        return out;
    };
    struct Form {
        bool little, mark;
        const char* said;
    };
    // Both byte orders, with and without the mark. The two files without a mark differ only in
    // where their zero bytes stand, and the report must still name the order.
    const Form forms[] = {{true, true, "little-endian, with a byte-order mark"},
                          {false, true, "big-endian, with a byte-order mark"},
                          {true, false, "little-endian, without a byte-order mark"},
                          {false, false, "big-endian, without a byte-order mark"}};
    for (const Form& f : forms) {
        const std::string path = Write("k", utf16(f.little, f.mark));
        int status = -1;
        // The whole report is compared: one line, and none for the two entries, since nothing of
        // the file is taken as an entry.
        EXPECT_EQ(Check(path, &status), std::string("k: the file is UTF-16 text (") + f.said +
                                            "), which the receiver does not read: it binds nothing from it; save "
                                            "it as UTF-8 or ASCII\n");
        EXPECT_EQ(status, cli::kExitProblems) << f.said;
    }
    // UTF-8 with names in another script is no UTF-16.
    int status = -1;
    const std::string report =
        Check(Write("k", "# \xD0\x9F\xD1\x83\xD0\xBB\xD1\x8C\xD1\x82\nIRVK_PLAY 1 0\n"), &status);
    EXPECT_EQ(status, cli::kExitOk) << report;
}

// A missing file, a directory and a named pipe each give the problem status and a reason on
// stderr. Each CaptureStderr is paired with GetCapturedStderr before the next one, because
// googletest allows one capture of a stream at a time.
TEST_F(CheckTest, UnreadableFileIsNamedOnStderr) {
    int status = -1;
    testing::internal::CaptureStderr();
    const std::string report = Check(m_dir + "/missing.keys", &status);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, cli::kExitProblems);
    EXPECT_EQ(report, "");
    EXPECT_NE(err.find("missing.keys: No such file or directory"), std::string::npos) << err;

    testing::internal::CaptureStderr();
    Check(m_dir, &status);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is a directory"), std::string::npos);
    EXPECT_EQ(status, cli::kExitProblems);

#ifndef _WIN32  // POSIX only: named pipes in the file system
    // A pipe nobody writes to is not read (nor waited for), as the receiver does not read it.
    const std::string fifo = m_dir + "/fifo.keys";
    // Opening a pipe for reading in the ordinary way blocks until someone opens it for writing,
    // and nobody does here, so a check that did so would hang the test. This is an ASSERT because
    // without the pipe the lines below would look at a missing file instead.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    Check(fifo, &status);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("fifo.keys: is not a regular file"), std::string::npos);
    EXPECT_EQ(status, cli::kExitProblems);
#endif
}

}  // namespace
