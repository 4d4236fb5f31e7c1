// Parts of the command-line host that need no module: option parsing, ports, the atomic file
// replacement and the shapes in which codes are shown.
#include <stdlib.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/temp_env.h"
#include "tools/cli/atomic_file.h"
#include "tools/cli/bindings.h"
#include "tools/cli/command.h"
#include "tools/cli/key_synonyms.h"
#include "tools/cli/lirc_names.h"
#include "tools/cli/ports.h"
#include "tools/cli/status_listener.h"
#include "tools/cli/store_check.h"

namespace {

// Calls the cli helpers directly and compares what they return, mostly through tables of input and
// expected output walked by a loop. Refused input has to come back as false, -1 or an empty name,
// and several tests compare the message text exactly, so rewording a message breaks them. Tests
// that touch the disk use temporary settings or a temporary folder made anew for the test. The
// status listener and the press log keep state between calls, so there the order of the calls
// decides the result.
TEST(CliArgsTest, ParsesOptionsOperandsAndRefusesWhatTheCommandDoesNotTake) {
    const cli::Command* monitor = cli::FindCommand("monitor");
    ASSERT_NE(monitor, nullptr);
    struct Case {
        std::vector<std::string> argv;
        bool ok;
        std::string port, keys, error;
        bool raw;
        size_t operands;
    };
    // The last of a repeated option wins, so COM1 followed by COM4 gives COM4. After "--" an
    // argument counts as an operand even if it looks like an option. A row with ok false checks
    // nothing but the message; its other columns are fillers.
    const Case cases[] = {
        {{"--port", "COM2", "--keys", "a.keys"}, true, "COM2", "a.keys", "", false, 0},
        {{"--port=COM3", "--raw"}, true, "COM3", "", "", true, 0},
        {{"--port", "COM1", "--port", "COM4"}, true, "COM4", "", "", false, 0},
        {{"--", "--raw"}, true, "", "", "", false, 1},
        {{"extra"}, true, "", "", "", false, 1},
        {{"--port"}, false, "", "", "option '--port' needs a value", false, 0},
        {{"--raw=yes"}, false, "", "", "option '--raw' takes no value", false, 0},
        {{"--speed", "9600"}, false, "", "", "unknown option '--speed'", false, 0},
    };
    for (const Case& c : cases) {
        cli::Args args;
        std::string error;
        EXPECT_EQ(cli::ParseArgs(*monitor, c.argv, &args, &error), c.ok) << c.argv[0];
        EXPECT_EQ(error, c.error);
        if (!c.ok) continue;
        EXPECT_EQ(args.Value("--port"), c.port);
        EXPECT_EQ(args.Value("--keys"), c.keys);
        EXPECT_EQ(args.Has("--raw"), c.raw);
        EXPECT_EQ(args.positional.size(), c.operands);
    }
    cli::Args args;
    std::string error;
    // The short form is recorded under the long name, so callers need to ask for "--help" alone.
    EXPECT_TRUE(cli::ParseArgs(*monitor, {"-h"}, &args, &error));
    EXPECT_TRUE(args.Has("--help"));
}

// Results are zero-based: COM1 is 0 and COM4 is 3. A bare digit is read as the number in the COM
// name, so "3" gives 2. Case is ignored and one trailing colon is accepted, but not two.
TEST(CliArgsTest, PortNames) {
    EXPECT_EQ(cli::ParsePort("COM1"), 0);
    EXPECT_EQ(cli::ParsePort("com4"), 3);
    EXPECT_EQ(cli::ParsePort("COM2:"), 1);
    EXPECT_EQ(cli::ParsePort("3"), 2);
    for (const char* bad : {"COM0", "COM5", "COM10", "COM", "", "LPT1", "COM1::", "/dev/ttyS0"})
        EXPECT_EQ(cli::ParsePort(bad), -1) << bad;
}

TEST(CliArgsTest, TheSavedIRManPortIsOneOfTheFourOrNone) {
    struct Case {
        const char* settings;
        int port;  // -1: none the tool can show
    };
    // The driver option is already zero-based and is returned as it stands within 0 to 3. The
    // older form is reduced by one, so 2 gives 1 and 0 gives none. With both present the driver
    // option wins: the last but one row gives 2, not the 3 that the older value 4 would give.
    const Case cases[] = {
        {"[Remote Control]\nIRMan Driver Option=0\n", 0},
        {"[Remote Control]\nIRMan Driver Option=3\n", 3},
        {"[Remote Control]\nIRMan Driver Option=4\n", -1},
        {"[Remote Control]\nIRMan Driver Option=-1\n", -1},
        {"[Remote Control]\nReceiver Com Port Number=2\n", 1},  // the older 1-based form
        {"[Remote Control]\nReceiver Com Port Number=0\n", -1},
        {"[Remote Control]\nIRMan Driver Option=2\nReceiver Com Port Number=4\n", 2},
        {"", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        TempSettings settings;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before SavedIRManPort reads it.
        std::ofstream(settings.Path()) << c.settings;
        EXPECT_EQ(cli::SavedIRManPort(), c.port);
    }
}

TEST(CliStatusListenerTest, HandsOnEachChangeOnceAndInOrder) {
    std::vector<std::string> shown;
    // The callback holds a reference to shown, so shown has to be declared before the listener and
    // outlive it.
    cli::StatusListener listener([&](const std::string& text) { shown.push_back(text); });
    // A driver restarted on its port says "initialising" again before "running" again.
    for (const char* text :
         {"initialising", "initialising", "running", "running", "not running", "initialising", "running"})
        listener.OnDriverStatus(text);
    // Seven reports give five entries, because a report equal to the one just before it is not
    // passed on. A status seen earlier is shown again once another has come between.
    EXPECT_EQ(shown, (std::vector<std::string>{"initialising", "running", "not running", "initialising", "running"}));
    EXPECT_EQ(listener.Count(), 7u) << "every report counts, shown or not";
    EXPECT_EQ(listener.Latest(), "running");
}

TEST(CliArgsTest, CodesAreShownAsTheReceiverForms) {
    // The first argument holds the low 32 bits and the second the part above them. An upper part
    // that fits 16 bits gives 12 digits in all; 0x10000 in the next check does not, and the code
    // widens to 16.
    EXPECT_EQ(cli::FormatRawCode(cli::RawCode(0x78563412, 0xBC9A)), "0xBC9A78563412");
    EXPECT_EQ(cli::FormatRawCode(cli::RawCode(1, 0x10000)), "0x0001000000000001");
    // The key file form puts the low 32 bits first, then the upper part as four digits, the
    // reverse of FormatRawCode.
    EXPECT_EQ(cli::KeyFileNumbers(cli::RawCode(0x1F2E3D4C, 0)), "1F2E3D4C 0000");
    EXPECT_EQ(cli::KeyLabel(0x200000), "IRVK_PLAY (0x200000)");
    EXPECT_EQ(cli::KeyLabel(0x1234), "0x1234");
    // The backslash is escaped too, so shown text such as \x1B cannot be mistaken for the same
    // characters in the input. The next check cuts 100 characters to 80 and adds three dots.
    EXPECT_EQ(cli::Printable(std::string("a\x1b[2J\\b", 7)), "a\\x1B[2J\\x5Cb");
    EXPECT_EQ(cli::Printable(std::string(100, 'I')), std::string(80, 'I') + "...");
}

TEST(CliArgsTest, TextFromAFileIsShownWithItsControlsAndStrayBytesEscaped) {
    // Valid UTF-8 passes unchanged, while control characters and malformed bytes become \xNN, one
    // escape per byte. Some literals are split because a hex escape would otherwise swallow a
    // following digit or letter such as b or c. The row with a NUL gives its length, 15, since a
    // plain C string would end there.
    const std::pair<std::string, std::string> cases[] = {
        {"/home/ann/keys/Fernbedienung-\xC3\xA4\xD0\x96.keys", "/home/ann/keys/Fernbedienung-\xC3\xA4\xD0\x96.keys"},
        {"C:\\Users\\ann\\k.keys", "C:\\Users\\ann\\k.keys"},  // backslashes stay in a name
        {"a\x1b]0;title\x07"
         "b",
         "a\\x1B]0;title\\x07b"},
        {std::string("tab\tnul\0lf\ndel\x7F", 15), "tab\\x09nul\\x00lf\\x0Adel\\x7F"},
        {"c1 \xC2\x9B"
         "2J",
         "c1 \\xC2\\x9B2J"},  // U+009B, the one-byte CSI
        {"rtl \xE2\x80\xAE"
         "cod.exe",
         "rtl \\xE2\\x80\\xAEcod.exe"},  // U+202E reorders what follows
        {"stray \x9B \xC3 \xE2\x82", "stray \\x9B \\xC3 \\xE2\\x82"},
        {"overlong \xC0\xAF surrogate \xED\xA0\x80", "overlong \\xC0\\xAF surrogate \\xED\\xA0\\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::PrintableText(c.first), c.second) << c.first;
}

class AtomicFileTest : public ::testing::Test {
protected:
    std::string Read(const std::string& path) { return ReadFile(path); }
    // Counts direct entries without descending, with a link or a subfolder as one each, so a
    // leftover temporary file shows up as a higher number.
    size_t Entries() {
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(m_dir); it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    }
    TempDir m_temp;
    // Initialised from m_temp, so it must stay declared after it.
    const std::string m_dir = m_temp.Path();
};

#ifndef _WIN32  // POSIX only: file modes and symbolic links
TEST_F(AtomicFileTest, ReplacesTheFileKeepingItsPermissionsAndLinks) {
    const std::string path = m_dir + "/keys";
    std::ofstream(path) << "old\n";
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    const std::string link = m_dir + "/link";
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);

    std::string error;
    ASSERT_TRUE(cli::WriteFileAtomically(link, "new\n", &error)) << error;
    EXPECT_EQ(Read(path), "new\n");
    struct stat st;
    // lstat examines the link itself; stat would follow it and could not tell whether the link had
    // been replaced by a plain file.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link still points at the file";
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The two entries are the file and the link.
    EXPECT_EQ(Entries(), 2u) << "no temporary file is left";
}

TEST_F(AtomicFileTest, ANewFileHonoursTheUmaskForGroupAndOthersAndIsNeverWritableByThem) {
    struct Case {
        mode_t umask;
        unsigned mode;
    };
    // The expected mode is 0644 with the umask bits removed: 027 leaves 0640 and 002 still gives
    // 0644.
    const Case cases[] = {{077, 0600}, {000, 0644}, {002, 0644}, {022, 0644}, {027, 0640}};
    for (const Case& c : cases) {
        // A separate name per umask makes each write create a file, as replacing an existing one
        // would keep its permissions.
        const std::string path = m_dir + "/keys-" + std::to_string(c.umask);
        const mode_t old = umask(c.umask);
        std::string error;
        const bool written = cli::WriteFileAtomically(path, "IRVK_PLAY 1 0\n", &error);
        // The umask belongs to the whole process, so it is restored before the ASSERT, which
        // returns from the test when it fails.
        umask(old);
        ASSERT_TRUE(written) << error;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << "umask " << std::oct << c.umask;
    }
}
#endif

#ifndef _WIN32  // POSIX only: symbolic links
// A folder that cannot be reached through a loop of links is named as what it is, not as missing.
TEST_F(AtomicFileTest, AFolderBehindALoopOfLinksIsNamedAsSuch) {
    // The relative target is resolved in the link's own folder, so the link points at itself and
    // following it fails with ELOOP.
    ASSERT_EQ(symlink("loop", (m_dir + "/loop").c_str()), 0);
    std::string error;
    EXPECT_FALSE(cli::CanWriteAtomically(m_dir + "/loop/keys", &error));
    EXPECT_EQ(error, "the folder " + m_dir + "/loop cannot be reached (Too many levels of symbolic links)");
    EXPECT_FALSE(cli::CanWriteAtomically(m_dir + "/missing/keys", &error));
    EXPECT_EQ(error, "the folder " + m_dir + "/missing does not exist");
}
#endif

TEST_F(AtomicFileTest, AFailedWriteLeavesTheOldFile) {
    const std::string path = m_dir + "/keys";
    std::ofstream(path, std::ios::binary) << "old\n";
    std::string error;
    EXPECT_FALSE(cli::WriteFileAtomically(m_dir + "/missing/keys", "new\n", &error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    ASSERT_TRUE(std::filesystem::create_directory(m_dir + "/sub"));
    EXPECT_FALSE(cli::WriteFileAtomically(m_dir + "/sub", "new\n", &error)) << "a directory is not replaced";
    EXPECT_EQ(Read(path), "old\n");
    // The old file and the folder sub remain, so neither failed write left a temporary file
    // behind.
    EXPECT_EQ(Entries(), 2u);
}

TEST(LircNamesTest, ReadsAPressLineWithTheDigitsAndNamesAsSent) {
    cli::LircPress press;
    // The trailing carriage return is not part of the last name, as the text forms below show.
    ASSERT_TRUE(cli::ReadLircPress("000000037ff07bef 0a KEY_PLAY mceusb\r", &press));
    EXPECT_EQ(press.code, 0x37ff07befull);
    // The repeat field is hexadecimal: 0a is 10.
    EXPECT_EQ(press.repeat, 10u);
    EXPECT_EQ(cli::LircPressText(press, false), "000000037ff07bef 0a KEY_PLAY mceusb");
    // With true the code is split in key file order: 0x37ff07bef becomes the low 32 bits 7FF07BEF,
    // then 0003.
    EXPECT_EQ(cli::LircPressText(press, true), "7FF07BEF 0003 0a KEY_PLAY mceusb");
    EXPECT_EQ(cli::SuggestedEntry(press), " (key file entry: IRVK_PLAY 7FF07BEF 0003)");
    // What the driver takes for no press is none here either.
    for (const char* line : {"BEGIN", "000000037ff07bef 00 KEY_PLAY", "xyz 00 KEY_PLAY mceusb", ""})
        EXPECT_FALSE(cli::ReadLircPress(line, &press)) << line;
}

TEST(LircNamesTest, ADeliveryTakesTheOldestLineOfItsCodeAndTheRepeatsBeforeItWereDropped) {
    cli::LircPressLog log;
    const auto line = [](uint64_t code, uint32_t repeat, uint32_t seenAt) {
        cli::LircPress press;
        press.code = code;
        press.repeat = repeat;
        press.seenAt = seenAt;
        return press;
    };
    log.Add(line(0xA, 0, 100));
    log.Add(line(0xA, 1, 210));
    log.Add(line(0xA, 2, 320));
    log.Add(line(0xB, 0, 400));
    log.Add(line(0xB, 1, 500));
    cli::LircPress taken;
    unsigned dropped = 0;
    ASSERT_TRUE(log.Take(0xA, &taken, &dropped));
    EXPECT_EQ(taken.seenAt, 100u);
    EXPECT_EQ(dropped, 0u);
    // B's first press was delivered: A's two repeats before it were not.
    ASSERT_TRUE(log.Take(0xB, &taken, &dropped));
    EXPECT_EQ(taken.seenAt, 400u);
    // Taking B's line from 400 discards A's lines from 210 and 320, leaving just B's repeat from
    // 500.
    EXPECT_EQ(dropped, 2u);
    // A code with no line in the log fails without disturbing what is waiting; B's repeat is still
    // there to expire below.
    EXPECT_FALSE(log.Take(0xC, &taken, &dropped));
    // A repeat no delivery takes is dropped once it is old enough.
    log.Expire(1400, 1000, &dropped);
    // At 1400 the line from 500 is 900 old, under the limit of 1000, so the count stays at 2.
    EXPECT_EQ(dropped, 2u);
    log.Expire(1501, 1000, &dropped);
    // At 1501 its age is 1001, so it goes. Expire adds to the count it is handed instead of
    // restarting it, hence 3.
    EXPECT_EQ(dropped, 3u);
    EXPECT_TRUE(log.Empty());
}

TEST(KeySynonymsTest, OtherToolsNamesAndShortFormsStandForTheirKeys) {
    // LEFT depends on its prefix: BTN_LEFT is the mouse button and KEY_LEFT the arrow key. Names
    // without a counterpart, including a bare KEY_ prefix, give an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"KEY_PLAY", "IRVK_PLAY"},
        {"KEY_POWER", "IRVK_OFF"},
        {"KEY_OK", "IRVK_ENTER"},
        {"KEY_VOLUMEUP", "IRVK_VOLUMEUP"},
        {"vol+", "IRVK_VOLUMEUP"},
        {"KEY_CHANNELUP", "IRVK_CHANNELUP"},
        {"CHUP", "IRVK_CHANNELUP"},
        {"KEY_NUMERIC_5", "IRVK_5"},
        {"KEY_1", "IRVK_1"},
        {"BTN_LEFT", "IRVK_LBUTTONDOWN"},
        {"KEY_LEFT", "IRVK_LEFT"},
        {"ffwd", "IRVK_FASTFORWARD"},
        {"KEY_PLAYPAUSE", ""},
        {"MyButton", ""},
        {"KEY_", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::IrvkForOtherName(c.first), c.second) << c.first;
    // Only what is no key's own name is a synonym.
    EXPECT_EQ(cli::IrvkSynonym("IRVK_VOLUP"), "IRVK_VOLUMEUP");
    EXPECT_EQ(cli::IrvkSynonym("IRVK_PLAY"), "");
}

}  // namespace
