// The command-line host end to end: the built program, the module it registers and creates by
// ProgID, and a simulated IRMan device on a pseudo-terminal mapped to COM1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "keymap/key_vocabulary.h"
#include "platform/file_store.h"
#include "platform/stream_socket.h"
#include "tests/support/child_process.h"
#include "tests/support/stream_listener.h"
#include "tests/support/temp_env.h"
#include "tools/cli/bindings.h"
#include "tools/common/version.h"
#include "tools/irman_sim/irman_sim.h"

namespace {

using Env = EnvChanges;

// The built tovarra program with the test's environment changed by `env`; on a terminal
// (pty true) or on pipes.
class CliProcess : public ChildProcess {
public:
    // A constructor cannot return Start's result, so callers ask Started() or go straight to a
    // wait for a line. On pipes stdout and stderr arrive apart, in Output() and Errors(); the
    // learn tests pass true for the terminal and look for both in Output().
    CliProcess(const std::vector<std::string>& args, const Env& env, bool pty = false) {
        Start(TOVARRA_CLI_PATH, args, env, pty);
    }
};

// Runs the program to its end; its exit status, with stdout and stderr in *out and *err.
int RunCli(const std::vector<std::string>& args, const Env& env, std::string* out, std::string* err,
           int timeoutMs = 20000) {
    // The input is closed before the wait, so a command that reads it meets its end instead of
    // waiting for the test. When the program was not started the result is -1 and *out and *err
    // stay as they were. Either pointer may be null.
    CliProcess p(args, env);
    if (!p.Started()) return -1;
    p.CloseInput();
    const int status = p.Wait(timeoutMs);
    if (out != nullptr) *out = p.Output();
    if (err != nullptr) *err = p.Errors();
    return status;
}

const int kLong = 15000;  // bound of any one wait; a passing test waits far less

// A file that cannot be opened gives an empty string, so a search for an expected text in it fails
// without an error of its own.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether some line is a time of day ("14:03:27.512") followed by exactly `rest`.
bool HasTimedLine(const std::string& text, const std::string& rest) {
    // The time takes 12 characters, "14:03:27.512": colons at 2 and 5, a dot at 8, digits
    // elsewhere. The length test comes first, so the indexes below 12 exist and nothing may follow
    // `rest`, which callers pass with its leading blanks. Digits are not checked for range:
    // 99:99:99.999 would count as a time.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() != 12 + rest.size() || line.compare(12, std::string::npos, rest) != 0) continue;
        bool stamp = true;
        for (size_t i = 0; i < 12; ++i) {
            const char c = line[i];
            const bool wanted = (i == 2 || i == 5) ? c == ':' : i == 8 ? c == '.' : (c >= '0' && c <= '9');
            stamp = stamp && wanted;
        }
        if (stamp) return true;
    }
    return false;
}

// A receiver's world of its own: settings, registry and key files in a temporary directory, the
// module registered there, and a simulated device standing for COM1.
class CliHostTest : public ::testing::Test {
protected:
    // The device comes first because its path goes into the environment as COM1. The environment
    // then names files in the test's own directory for both stores, so what one run of the program
    // saves is what the next run in the same test finds. A failed ASSERT here keeps googletest
    // from running the test body.
    void SetUp() override {
        std::string error;
        m_device = irmansim::Device::OpenPty(irmansim::Options(), &error);
        ASSERT_TRUE(m_device) << error;
        m_env = {{"TOVARRA_SETTINGS", m_dir + "/settings.ini"},
                 {"TOVARRA_REGISTRY", m_dir + "/registry.reg"},
                 {"TOVARRA_COM1", m_device->DevicePath()},
                 {"TOVARRA_MODULE", TOVARRA_MODULE_PATH},
                 {"NO_COLOR", "1"}};
        // Registers the module in the test's own registry file. Commands that create a receiver
        // depend on this; without a registration `status` ends with 3, as a later test shows.
        std::string out, err;
        ASSERT_EQ(RunCli({"register"}, m_env, &out, &err), 0) << out << err;
    }
    void TearDown() override { m_device.reset(); }

    // Serves for settings and registry files as well as key files. It replaces a file of that
    // name, and the stream is closed at the end of its statement, so the program started next
    // reads the full content.
    std::string WriteKeys(const std::string& name, const std::string& content) {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Splits the code into its low 32 bits and the rest: 0xBC9A78563412 becomes 0x78563412 and
    // 0xBC9A, which the device sends as 12 34 56 78 9A BC. A failed ASSERT leaves only this
    // function; the test goes on and then fails at its wait for the code.
    void Send(uint64_t raw) {
        uint8_t bytes[6];
        irmansim::CodeBytes(static_cast<uint32_t>(raw), static_cast<uint32_t>(raw >> 32), bytes);
        ASSERT_TRUE(m_device->SendCode(bytes));
    }

    // The receiver lets one code through per 500 ms: the next code of a test waits that long.
    static void PastTheGate() { std::this_thread::sleep_for(std::chrono::milliseconds(700)); }

    // Must stay above m_dir, which is initialised from it. The directory goes when the fixture
    // object is destroyed, after TearDown has let go of the device.
    TempDir m_temp;
    const std::string m_dir = m_temp.Path();
    std::unique_ptr<irmansim::Device> m_device;
    Env m_env;
};

// Help and version answer on stdout with status 0. A mistake in the command line gives status 2
// and a message on stderr, be it a missing command, an unknown one or a wrong argument.
TEST(CliProgramTest, HelpVersionAndUsageErrors) {
    // Nothing here may reach a registry or settings file; if it did, these do not exist.
    const std::string none = (std::filesystem::temp_directory_path() / "tovarra-cli-none").string();
    const Env env = {{"TOVARRA_REGISTRY", none + "/registry.reg"}, {"TOVARRA_SETTINGS", none + "/settings.ini"}};
    std::string out, err;
    EXPECT_EQ(RunCli({"--version"}, env, &out, &err), 0);
    // Compares the first 8 characters, "tovarra ", and leaves the version after them open; the
    // relocation test compares the full line.
    EXPECT_EQ(out.compare(0, 8, "tovarra "), 0) << out;
    EXPECT_EQ(RunCli({"--help"}, env, &out, &err), 0);
    EXPECT_NE(out.find("Exit status:"), std::string::npos);
    for (const char* command : {"demo", "monitor", "learn", "check", "keys", "keyfile", "drivers", "driver", "port",
                                "status", "register", "unregister"}) {
        EXPECT_EQ(RunCli({command, "--help"}, env, &out, &err), 0) << command;
        // "Usage: tovarra " has 15 characters, so with the command's name, 4 more for demo, the
        // first 19 characters are compared and the rest of the line stays open.
        EXPECT_EQ(out.compare(0, 15 + strlen(command), std::string("Usage: tovarra ") + command), 0) << out;
    }
    EXPECT_EQ(RunCli({}, env, &out, &err), 2);
    EXPECT_NE(err.find("Usage: tovarra COMMAND"), std::string::npos);
    EXPECT_EQ(RunCli({"frobnicate"}, env, &out, &err), 2);
    EXPECT_NE(err.find("tovarra: unknown command 'frobnicate'"), std::string::npos) << err;
    EXPECT_EQ(RunCli({"monitor", "--port", "COM9"}, env, &out, &err), 2);
    EXPECT_NE(err.find("'COM9' is not a port"), std::string::npos) << err;
    // Without --keys learn takes the key file saved in the settings. The settings file named here
    // does not exist, so there is none to take, and that counts as a usage error.
    EXPECT_EQ(RunCli({"learn"}, env, &out, &err), 2);
    EXPECT_NE(err.find("--keys FILE"), std::string::npos) << err;
    EXPECT_EQ(RunCli({"learn", "--keys", "x.keys", "IRVK_NOSUCHKEY"}, env, &out, &err), 2);
    EXPECT_NE(err.find("'IRVK_NOSUCHKEY' is not a key name"), std::string::npos) << err;
}

// The statuses listed under "Exit status:" in a help text.
std::vector<int> ListedExitStatuses(const std::string& help) {
    // The heading searched for is 14 characters long with both its line feeds, hence the 14
    // skipped below. A help text without the heading gives an empty list, which differs from each
    // list the test expects.
    std::vector<int> listed;
    const size_t at = help.find("\nExit status:\n");
    if (at == std::string::npos) return listed;
    std::istringstream lines(help.substr(at + 14));
    for (std::string line; std::getline(lines, line) && !line.empty();) {
        int status = 0;
        // A status line is indented by at least two blanks and starts with a number. %d skips
        // further blanks, and a continuation line that starts with a word yields no number and is
        // passed over.
        if (line.compare(0, 2, "  ") == 0 && sscanf(line.c_str(), "%d", &status) == 1) listed.push_back(status);
    }
    return listed;
}

// The lists are compared whole and in order, so a status too many fails as much as one missing.
// The general help lists 0, 1, 2, 3, 4 and 130, the union of the commands' lists; 130 appears for
// demo and learn alone.
TEST(CliProgramTest, EachCommandsHelpListsOnlyTheStatusesItCanReturn) {
    std::string out, err;
    ASSERT_EQ(RunCli({"--help"}, {}, &out, &err), 0);
    EXPECT_EQ(ListedExitStatuses(out), (std::vector<int>{0, 1, 2, 3, 4, 130})) << out;
    const std::pair<const char*, std::vector<int>> cases[] = {
        {"demo", {0, 1, 2, 3, 4, 130}}, {"monitor", {0, 1, 2, 3, 4}}, {"learn", {0, 1, 2, 3, 4, 130}},
        {"check", {0, 1, 2}},           {"drivers", {0, 2, 3}},       {"driver", {0, 1, 2, 3, 4}},
        {"port", {0, 1, 2, 3, 4}},      {"status", {0, 1, 2, 3, 4}},  {"register", {0, 1, 2, 3}},
        {"unregister", {0, 1, 2, 3}},   {"keys", {0, 1, 2}},          {"keyfile", {0, 1, 2}},
    };
    for (const auto& [command, statuses] : cases) {
        ASSERT_EQ(RunCli({command, "--help"}, {}, &out, &err), 0) << command;
        EXPECT_EQ(ListedExitStatuses(out), statuses) << out;
    }
    ASSERT_EQ(RunCli({"unregister", "--help"}, {}, &out, &err), 0);
    EXPECT_NE(out.find("the module library to unregister"), std::string::npos) << out;
}

// RunCli reads through pipes, and the test looks for the escape byte that begins a colour
// sequence. TERM names a terminal type with colours, so it gives the program no cause of its own
// to leave them out.
TEST(CliProgramTest, ChecksTheSampleKeyFileWithoutColourOnAPipe) {
    std::string out, err;
    EXPECT_EQ(RunCli({"check", TOVARRA_SAMPLE_KEYS}, {{"NO_COLOR", ""}, {"TERM", "xterm"}}, &out, &err), 0)
        << out << err;
    EXPECT_NE(out.find("lounge-remote.keys: 37 bindings"), std::string::npos) << out;
    EXPECT_NE(out.find("lounge-remote.keys:8: IRVK_OFF (0x10000) is bound to raw code"), std::string::npos) << out;
    EXPECT_EQ(out.find('\033'), std::string::npos) << "no colour when stdout is not a terminal";
}

TEST(CliProgramTest, KeysListsTheKeyNamesAndWhatAKeyFileBinds) {
    TempDir temp;
    const std::string dir = temp.Path();
    // Needs neither the module nor a registry; were one used, these files do not exist.
    const Env env = {{"TOVARRA_REGISTRY", dir + "/registry.reg"}, {"TOVARRA_SETTINGS", dir + "/settings.ini"}};
    std::string out, err;
    ASSERT_EQ(RunCli({"keys"}, env, &out, &err), 0) << err;
    std::istringstream lines(out);
    // Counts the lines against the table. The ASSERT stops before IrvkName would be asked for an
    // index past the end. The blank added to the name keeps a longer name with the same beginning
    // from matching, and the count after the loop catches a list that ends early.
    size_t index = 0;
    for (std::string line; std::getline(lines, line); ++index) {
        ASSERT_LT(index, keymap::IrvkCount()) << line;
        EXPECT_EQ(line.compare(0, strlen(keymap::IrvkName(index)) + 1, std::string(keymap::IrvkName(index)) + " "), 0)
            << line;
    }
    EXPECT_EQ(index, keymap::IrvkCount());
    EXPECT_NE(out.find("\nIRVK_PLAY                0x200000\n"), std::string::npos) << out;

    // Two codes for one key, a raw code bound twice (the first entry wins), an entry that binds
    // nothing: listed in table order, as the receiver binds them.
    const std::string keys = dir + "/k.keys";
    std::ofstream(keys) << "# lounge\nIRVK_PLAY 78563412 BC9A\nIRVK_OFF 5 0\nIRVK_STOP 5 0\nIRVK_PLAYY 6 0\n"
                           "IRVK_PLAY 7 0\n";
    ASSERT_EQ(RunCli({"keys", "--bound", keys}, env, &out, &err), 0) << err;
    // IRVK_OFF comes before IRVK_PLAY although its line comes later, for the order is the table's.
    // Three entries bind and two of them share a key, so 2 keys have 3 raw codes; with the 119 not
    // bound that makes 121 names.
    EXPECT_EQ(out,
              "IRVK_OFF                 0x10000    0x000000000005 (00000005 0000)  line 3\n"
              "IRVK_PLAY                0x200000   0xBC9A78563412 (78563412 BC9A)  line 2\n"
              "IRVK_PLAY                0x200000   0x000000000007 (00000007 0000)  line 6\n" +
                  keys + ": 2 keys bound to 3 raw codes, 119 not bound\n");

    struct Case {
        std::string content;
        std::string out, err;
    };
    const Case cases[] = {
        {"; nothing yet\n", keys + ": binds no key\n", ""},
        {"IRVK_UP 1 0\nIf in doubt, ask\n", "", keys + ":2: reading stops here"},
    };
    for (const Case& c : cases) {
        std::ofstream(keys) << c.content;
        EXPECT_EQ(RunCli({"keys", "--bound", keys}, env, &out, &err), 1) << c.content;
        EXPECT_NE(out.find(c.out), std::string::npos) << out;
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
    }
    EXPECT_EQ(RunCli({"keys", "--bound", dir + "/none.keys"}, env, &out, &err), 1);
    EXPECT_NE(err.find("tovarra keys: " + dir + "/none.keys: No such file or directory"), std::string::npos) << err;
    // Status and output alone would not show that the command left the registry alone; the file
    // still missing does.
    EXPECT_FALSE(std::filesystem::exists(dir + "/registry.reg"));
}

// Puts terminal control sequences where a number, and later a file name, should stand, and
// requires that the program prints them in a visible form. Escape and BEL are the two bytes looked
// for, since they begin and end the sequences used here.
TEST(CliProgramTest, ControlBytesOfAFileNeverReachTheTerminal) {
    TempDir temp;
    const std::string dir = temp.Path();
    const Env env = {{"TOVARRA_REGISTRY", dir + "/registry.reg"}, {"TOVARRA_SETTINGS", dir + "/settings.ini"}};
    const std::string keys = dir + "/k.keys";
    std::ofstream(keys, std::ios::binary) << "IRVK_UP 1 0\nIRVK_PLAY \x1b[2J\x1b]0;owned\x07 0\n";
    const std::string reason = "low half (line 2): \"\\x1B[2J\\x1B]0;owned\\x07\" is not a hexadecimal number";
    std::string out, err;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"keys", "--bound", keys}, {"learn", "--keys", keys}, {"check", keys}}) {
        EXPECT_EQ(RunCli(args, env, &out, &err), 1) << args[0];
        // The two streams are joined because the commands differ in where they report the stopped
        // reading; what counts is that the reason appears in its escaped form and that no raw
        // control byte does.
        EXPECT_NE((out + err).find(reason), std::string::npos) << args[0] << ": " << out << err;
        EXPECT_EQ((out + err).find_first_of("\x1b\x07"), std::string::npos) << args[0] << ": " << out << err;
    }
    // A key file's name kept in the settings file is text from a file too.
    std::ofstream(dir + "/settings.ini", std::ios::binary) << "[tovarra]\nKey File=" << dir << "/\x1b[2Jk.keys\n";
    // A saved name is printed with status 0 even when the file is gone; the note about that goes
    // to stderr, so stdout holds the name alone.
    EXPECT_EQ(RunCli({"keyfile"}, env, &out, &err), 0) << err;
    EXPECT_EQ(out, dir + "/\\x1B[2Jk.keys\n");
    EXPECT_EQ(err, "tovarra keyfile: " + dir + "/\\x1B[2Jk.keys does not exist (any more)\n");
    // The status is left unchecked here: the point is how learn prints the saved name before it
    // comes to anything else.
    RunCli({"learn"}, env, &out, &err);
    EXPECT_NE(out.find("key file " + dir + "/\\x1B[2Jk.keys (the one last used"), std::string::npos) << out;
    EXPECT_EQ((out + err).find('\x1b'), std::string::npos) << out << err;
}

TEST(CliProgramTest, LearnRefusesToExtendAFileWhoseReadingStops) {
    TempDir temp;
    const std::string dir = temp.Path();
    const std::string keys = dir + "/bad.keys";
    std::ofstream(keys) << "IRVK_UP 1 0\nIf in doubt, ask\n";
    // Refused before any receiver is made; were one made, these files do not exist.
    const Env env = {{"TOVARRA_REGISTRY", dir + "/registry.reg"}, {"TOVARRA_SETTINGS", dir + "/settings.ini"}};
    std::string out, err;
    EXPECT_EQ(RunCli({"learn", "--keys", keys}, env, &out, &err), 1);
    EXPECT_NE(err.find(keys + ":2: reading stops here"), std::string::npos) << err;
    // The content is compared whole: a refusal must not leave so much as a header line behind.
    EXPECT_EQ(Slurp(keys), "IRVK_UP 1 0\nIf in doubt, ask\n");
}

// learn looks at the target folder before the first prompt, so nobody presses a row of buttons for
// a file that cannot be made. The same failure later on, during the session, has its own test.
TEST(CliProgramTest, LearnSaysTheFileCannotBeWrittenBeforeAskingForAKey) {
    TempDir temp;
    const std::string dir = temp.Path();
    std::ofstream(dir + "/plain") << "";
    // Refused before any receiver is made; were one made, these files do not exist.
    const Env env = {{"TOVARRA_REGISTRY", dir + "/registry.reg"}, {"TOVARRA_SETTINGS", dir + "/settings.ini"}};
    struct Case {
        std::string keys;
        std::string why;
    };
    // A folder that is missing and a regular file in a folder's place. Both stop root too, which a
    // lack of permission would not.
    const Case cases[] = {
        {dir + "/missing/x.keys", "the folder " + dir + "/missing does not exist"},
        {dir + "/plain/x.keys", dir + "/plain is not a folder"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        EXPECT_EQ(RunCli({"learn", "--keys", c.keys, "IRVK_PLAY"}, env, &out, &err), 1) << out << err;
        EXPECT_NE(err.find("tovarra learn: " + c.keys + ": cannot be written: " + c.why + "; no key was asked for"),
                  std::string::npos)
            << err;
        // The message is on stderr; an empty stdout shows that no prompt was printed.
        EXPECT_EQ(out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/registry.reg"));
}

// Each missing file is named with the system's reason, but the statuses differ: 3 for the module,
// which is what provides the receiver, and 1 for the key file.
TEST(CliDemoTest, SaysWhyItCannotRun) {
    std::string out, err;
    EXPECT_EQ(RunCli({"demo", "--module", "/nonexistent/libtovarra.so"}, {}, &out, &err), 3);
    EXPECT_NE(err.find("tovarra demo: /nonexistent/libtovarra.so: No such file or directory"), std::string::npos)
        << err;
    EXPECT_EQ(RunCli({"demo", "--keys", "/nonexistent.keys"}, {}, &out, &err), 1);
    EXPECT_NE(err.find("tovarra demo: /nonexistent.keys: No such file or directory"), std::string::npos) << err;
}

// Runs the demo to its end without a device from the test, with 30 s instead of the default 20 s
// for it, and checks its summary by relations between the numbers, so the exact count of repeats
// may vary from run to run.
TEST(CliDemoTest, PlaysItsScriptAndSumsItUp) {
    std::string out, err;
    const int status =
        RunCli({"demo"}, {{"NO_COLOR", "1"}, {"TOVARRA_MODULE", TOVARRA_MODULE_PATH}}, &out, &err, 30000);
    ASSERT_EQ(status, 0) << out << err;
    const size_t at = out.find("summary: ");
    ASSERT_NE(at, std::string::npos) << out;
    int sent = -1, delivered = -1, gated = -1, keys = -1, windows = -1;
    // The result of sscanf is the count of numbers it stored, so 5 means that the summary line had
    // the expected form throughout. The -1 values would show up in the checks below if it had not.
    ASSERT_EQ(sscanf(out.c_str() + at, "summary: %d codes sent, %d delivered, %d gated, %d keys, %d window messages",
                     &sent, &delivered, &gated, &keys, &windows),
              5)
        << out;
    // A code sent is either delivered or gated, with none lost: with 30 sent and 10 delivered, 20
    // must be gated. Of the 10, at least 9 must be keys, and there must be as many window messages
    // as keys.
    EXPECT_EQ(sent, delivered + gated);
    EXPECT_GE(delivered, 9) << "every press of the script is at least one delivery";
    EXPECT_GT(gated, 0) << "held buttons repeat faster than the gate lets codes through";
    EXPECT_LE(keys, delivered);
    EXPECT_GE(keys, delivered - 1) << "only one button of the script is not in the key file";
    EXPECT_EQ(windows, keys);
    EXPECT_NE(out.find("status: Driver is configured correctly and is running"), std::string::npos) << out;
    EXPECT_NE(out.find("unbound"), std::string::npos);
    EXPECT_NE(out.find("window message WM_IRMESSAGE"), std::string::npos);
    EXPECT_NE(out.find("key listener: IRVK_PLAY (0x200000)"), std::string::npos);
    EXPECT_NE(out.find("status: Driver is not running"), std::string::npos) << "the reader ends with the receiver";
}

// The program and its libraries copied elsewhere, laid out as built (bin/, lib/) and as installed
// (BINDIR, LIBDIR, the module in LIBDIR/tovarra/): run from there, the program finds the module
// relative to itself and loads every library from the copy, none from the build tree.
TEST(CliRelocationTest, ACopyRunsFromWhereItIs) {
    namespace fs = std::filesystem;
    // The two folders differ as installed and coincide as built. They are kept relative, so one
    // layout can be set below a fresh root.
    struct Layout {
        const char* name;
        fs::path libDir, moduleDir;  // relative to the copy's root
    };
    // Resolves the way from BINDIR to LIBDIR by text alone, without looking at the disk: with
    // ../lib64 as that way, bin/../lib64 becomes lib64.
    const fs::path installedLib = (fs::path("bin") / TOVARRA_BINDIR_TO_LIBDIR).lexically_normal();
    const Layout layouts[] = {{"as built", "lib", "lib"}, {"as installed", installedLib, installedLib / "tovarra"}};
    const fs::path built = fs::path(TOVARRA_MODULE_PATH).parent_path();
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        TempDir temp;
        const fs::path root = temp.Path();
        fs::create_directories(root / "bin");
        // Makes the library folder as well, since the module's folder is the same one or lies
        // inside it.
        fs::create_directories(root / layout.moduleDir);
        fs::copy_file(TOVARRA_CLI_PATH, root / "bin" / "tovarra");
        for (const auto& entry : fs::directory_iterator(built)) {
            const std::string name = entry.path().filename().string();
            // The module goes to its own folder and the other entries to the library folder.
            // Symbolic links are copied as links, so a versioned name still leads to its file by
            // the same relative step.
            const fs::path to = (name == "libtovarra.so" ? layout.moduleDir : layout.libDir) / name;
            fs::copy(entry.path(), root / to, fs::copy_options::copy_symlinks);
        }
        // canonical resolves symbolic links on the way to the temporary directory, so these paths
        // can be compared with what the program and the loader report. It needs the folders to
        // exist, hence its place after the copying.
        const fs::path libDir = fs::canonical(root / layout.libDir);
        const fs::path moduleDir = fs::canonical(root / layout.moduleDir);
        // The module from the program's place: no TOVARRA_MODULE (empty counts as unset).
        const Env env = {{"TOVARRA_REGISTRY", temp.File("registry.reg")},
                         {"TOVARRA_SETTINGS", temp.File("settings.ini")},
                         {"TOVARRA_MODULE", ""}};
        // RunCli starts the built program; this starts the copy. The extra variables are added
        // after the common ones, and -1 means that the copy could not be started.
        const auto run = [&](const std::vector<std::string>& args, const Env& extra, std::string* out,
                             std::string* err) {
            ChildProcess p;
            Env all = env;
            all.insert(all.end(), extra.begin(), extra.end());
            if (!p.Start((root / "bin" / "tovarra").string(), args, all)) return -1;
            p.CloseInput();
            const int status = p.Wait(20000);
            *out = p.Output();
            *err = p.Errors();
            return status;
        };
        std::string out, err;
        ASSERT_EQ(run({"--version"}, {}, &out, &err), 0) << err;
        EXPECT_EQ(out, "tovarra " TOVARRA_VERSION "\n");
        ASSERT_EQ(run({"register"}, {}, &out, &err), 0) << out << err;
        EXPECT_NE(out.find("registered " + (moduleDir / "libtovarra.so").string() + " as"), std::string::npos) << out;

        // Creating a receiver loads the module and everything it needs; the loader says from where.
        ASSERT_EQ(run({"drivers"}, {{"LD_DEBUG", "files"}}, &out, &err), 0) << out << err;
        // A set, so a library loaded by more than one process or named twice counts once when
        // compared with the expected names.
        std::set<std::string> loaded;
        std::istringstream lines(err);
        for (std::string line; std::getline(lines, line);) {
            // With LD_DEBUG set to files, glibc's loader writes a line to stderr as it initialises
            // each library. The marker is 14 characters long, and the path follows it.
            const size_t at = line.find("calling init: ");
            if (at == std::string::npos) continue;
            const fs::path file = line.substr(at + 14);  // as the loader found it: the name it asked for
            const std::string name = file.filename().string();
            // System libraries come from the system's folders in either layout, so only names that
            // begin with libtovarra are looked at.
            if (name.rfind("libtovarra", 0) != 0) continue;
            // Only the folder is resolved, not the file: the versioned name may be a link, and
            // resolving it would lose the name that the set below expects.
            EXPECT_EQ(fs::canonical(file.parent_path()), name == "libtovarra.so" ? moduleDir : libDir) << line;
            loaded.insert(name);
        }
        // Equality works both ways: a library that was not loaded fails the test, and so does an
        // unexpected one.
        const std::set<std::string> expected = {"libtovarra.so", "libtovarra-runtime.so.1", "libtovarra-gorvik.so.1",
                                                "libtovarra-dravix.so.1"};
        EXPECT_EQ(loaded, expected) << err;
    }
}

// Follows one session from start to Ctrl-C: a bound press, an unbound one, the signal, then a
// second program that opens the same port.
TEST_F(CliHostTest, MonitorPrintsEachPressAndReleasesThePortOnCtrlC) {
    const std::string keys = WriteKeys("k", "# test remote\nIRVK_PLAY 78563412 BC9A\n");
    CliProcess monitor({"monitor", "--port", "COM1", "--keys", keys}, m_env);
    ASSERT_TRUE(monitor.Started());
    // This line on stderr is the sign that the monitor is ready. The tests wait for it before they
    // send anything, as a code sent earlier could arrive before a receiver listens.
    ASSERT_TRUE(monitor.WaitForError("waiting for codes", kLong)) << monitor.Output() << monitor.Errors();
    EXPECT_NE(monitor.Output().find("status: Driver is configured correctly and is running"), std::string::npos);

    Send(0xBC9A78563412ull);
    ASSERT_TRUE(monitor.WaitForOutput("IRVK_PLAY\n", kLong)) << monitor.Output();
    PastTheGate();
    // A code that the key file does not hold, sent after the gate's time so that it is delivered
    // and shown as unbound instead of being dropped.
    Send(0x000011223344ull);
    ASSERT_TRUE(monitor.WaitForOutput("unbound\n", kLong)) << monitor.Output();

    monitor.Signal(SIGINT);
    // Ctrl-C is an ordinary way to end the monitor, so the status is 0, as it is when the input
    // ends.
    EXPECT_EQ(monitor.Wait(kLong), 0) << monitor.Errors();
    const std::string out = monitor.Output();
    EXPECT_TRUE(HasTimedLine(out, "  0xBC9A78563412  IRVK_PLAY")) << out;
    EXPECT_TRUE(HasTimedLine(out, "  0x000011223344  unbound")) << out;
    EXPECT_NE(monitor.Errors().find("2 codes received"), std::string::npos);
    EXPECT_EQ(monitor.Errors().find("no key file is loaded"), std::string::npos) << monitor.Errors();

    // The port was closed: the next receiver opens it at once (the selection was saved, so
    // `status --probe` starts the IRMan driver on COM1 again).
    const int handshakes = m_device->HandshakeCount();
    std::string statusOut, statusErr;
    EXPECT_EQ(RunCli({"status", "--probe"}, m_env, &statusOut, &statusErr), 0) << statusOut << statusErr;
    EXPECT_NE(statusOut.find("status: Driver is configured correctly and is running"), std::string::npos) << statusOut;
    // One handshake more than before means that the probe opened the device itself; had the port
    // still been held, the status above would have been 4.
    EXPECT_EQ(m_device->HandshakeCount(), handshakes + 1);
}

TEST_F(CliHostTest, MonitorVerboseShowsWhyAPressWasDroppedOnStderr) {
    const std::string keys = WriteKeys("k", "IRVK_PLAY 78563412 BC9A\n");
    CliProcess monitor({"monitor", "--port", "COM1", "--keys", keys, "--verbose"}, m_env);
    ASSERT_TRUE(monitor.WaitForError("waiting for codes", kLong)) << monitor.Errors();
    EXPECT_NE(monitor.Errors().find("irman: COM1: opened; the device answered OK\n"), std::string::npos)
        << monitor.Errors();
    // A press and its repeat at once: the repeat is read and gated.
    Send(0xBC9A78563412ull);
    // Sent without a pause, well inside the 500 ms of the gate.
    Send(0xBC9A78563412ull);
    ASSERT_TRUE(monitor.WaitForError("irman: gated 0xBC9A78563412: ", kLong)) << monitor.Errors();
    PastTheGate();
    Send(0x000011223344ull);
    ASSERT_TRUE(monitor.WaitForError("receiver: 0x000011223344 unbound", kLong)) << monitor.Errors();
    monitor.CloseInput();
    EXPECT_EQ(monitor.Wait(kLong), 0) << monitor.Errors();
    const std::string err = monitor.Errors();
    // The bytes are listed as they came, lowest first: 12 34 56 78 9A BC read backwards gives the
    // code 0xBC9A78563412.
    EXPECT_NE(err.find("irman: read 12 34 56 78 9A BC (code 0xBC9A78563412)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("receiver: 0xBC9A78563412 bound to IRVK_PLAY (key code "), std::string::npos) << err;
    // Three codes were sent and one was gated, so the count covers the two delivered.
    EXPECT_NE(err.find("2 codes received"), std::string::npos) << err;
    // The lines are the module's own, on stderr only; stdout shows the presses as ever.
    EXPECT_EQ(monitor.Output().find("irman: "), std::string::npos) << monitor.Output();
    EXPECT_TRUE(HasTimedLine(monitor.Output(), "  0x000011223344  unbound")) << monitor.Output();
}

// The advice about pauses and the lines for dropped codes stand in for each other: with --verbose
// each drop is reported, and the general advice must be missing.
TEST_F(CliHostTest, MonitorSaysHowLongToWaitBetweenPressesUnlessVerboseShowsEachDrop) {
    const std::string said =
        "tovarra monitor: a code within 500 ms of the last one delivered is dropped: leave at least half a second "
        "between presses (--verbose shows each one dropped)\n";
    for (const bool verbose : {false, true}) {
        std::vector<std::string> args = {"monitor", "--port", "COM1"};
        if (verbose) args.push_back("--verbose");
        CliProcess monitor(args, m_env);
        ASSERT_TRUE(monitor.WaitForError("waiting for codes", kLong)) << monitor.Errors();
        monitor.CloseInput();
        EXPECT_EQ(monitor.Wait(kLong), 0) << monitor.Errors();
        // Compares two truths: the advice was found, and the run was not verbose. It fails both
        // when the line is missing in a plain run and when it appears in a verbose one.
        EXPECT_EQ(monitor.Errors().find(said) != std::string::npos, !verbose) << monitor.Errors();
    }
    std::string out, err;
    ASSERT_EQ(RunCli({"monitor", "--help"}, m_env, &out, &err), 0);
    EXPECT_NE(out.find("within 500 ms of the last one delivered is dropped"), std::string::npos) << out;
}

TEST_F(CliHostTest, MonitorVerboseKeepsToTheChannelsTovarraDebugNames) {
    Env env = m_env;
    env.push_back({"TOVARRA_DEBUG", "+receiver"});
    CliProcess monitor({"monitor", "--port", "COM1", "--verbose"}, env);
    ASSERT_TRUE(monitor.WaitForError("waiting for codes", kLong)) << monitor.Errors();
    Send(0xBC9A78563412ull);
    // The receiver's line proves that debug output is on; the check below then shows that the
    // irman channel, which --verbose printed in the test before the last, stays silent when the
    // variable names another.
    ASSERT_TRUE(monitor.WaitForError("receiver: 0xBC9A78563412 unbound", kLong)) << monitor.Errors();
    monitor.CloseInput();
    EXPECT_EQ(monitor.Wait(kLong), 0) << monitor.Errors();
    EXPECT_EQ(monitor.Errors().find("irman: "), std::string::npos) << monitor.Errors();
}

TEST_F(CliHostTest, MonitorEndsWithItsInputAndShowsCodesInKeyFileForm) {
    CliProcess monitor({"monitor", "--port", "COM1", "--raw"}, m_env);
    ASSERT_TRUE(monitor.WaitForError("waiting for codes", kLong)) << monitor.Errors();
    Send(0xBC9A78563412ull);
    // --raw prints the two halves in the order of a key file, low half first, so 0xBC9A78563412
    // appears as 78563412 BC9A and can be copied behind a key name.
    ASSERT_TRUE(monitor.WaitForOutput("  78563412 BC9A  unbound\n", kLong)) << monitor.Output();
    monitor.CloseInput();
    EXPECT_EQ(monitor.Wait(kLong), 0) << monitor.Errors();
}

TEST_F(CliHostTest, MonitorSaysWhichDeviceDoesNotAnswer) {
    irmansim::Options silent;
    silent.handshake = irmansim::Handshake::NoAnswer;
    // Changes the running simulated device, not a new one: the environment keeps its path, and
    // from now on it leaves a handshake unanswered.
    m_device->SetOptions(silent);
    std::string out, err;
    EXPECT_EQ(RunCli({"monitor", "--port", "COM1"}, m_env, &out, &err), 4) << out << err;
    EXPECT_NE(err.find("no receiver answers on COM1 (" + m_device->DevicePath() +
                       "): the device did not answer the handshake"),
              std::string::npos)
        << err;
    // The driver's own words are a status line, on stdout only.
    EXPECT_TRUE(HasTimedLine(out, "  status: No receiver device is connected to the selected COM Port")) << out;
    EXPECT_EQ(err.find("No receiver device"), std::string::npos) << err;
}

TEST_F(CliHostTest, MonitorEndsWhenTheDeviceGoesAway) {
    CliProcess monitor({"monitor", "--port", "COM1"}, m_env);
    ASSERT_TRUE(monitor.WaitForError("waiting for codes", kLong)) << monitor.Errors();
    // The monitor's input stays open, so the only thing that can end it here is the loss of the
    // device; the status is then 4 and not the 0 of an ordinary end.
    m_device->HangUp();
    EXPECT_EQ(monitor.Wait(kLong), 4) << monitor.Output() << monitor.Errors();
    EXPECT_NE(monitor.Errors().find("COM1 (" + m_device->DevicePath() + "): the device went away"), std::string::npos)
        << monitor.Errors();
    EXPECT_TRUE(HasTimedLine(monitor.Output(), "  status: Driver is not running")) << monitor.Output();
}

// Goes through learn's dialogue in one session: accepted, refused as bound in the file, refused as
// taken in this session, redone, skipped and written. The waits keep the steps in order, so a code
// goes out only once its prompt is there.
TEST_F(CliHostTest, LearnAsksForEachKeyRefusesBoundCodesRedoesAndExtendsTheFile) {
    const std::string original = "# lounge\nIRVK_OFF 0000A0A0 0001\n";
    const std::string keys = WriteKeys("lounge.keys", original);
    // Runs on a pseudo-terminal, so the test can type answers. The second key is given as "stop"
    // and must be understood as IRVK_STOP, as the second prompt shows.
    CliProcess learn({"learn", "--keys", keys, "--port", "COM1", "IRVK_PLAY", "stop", "IRVK_PAUSE"}, m_env, true);
    ASSERT_TRUE(learn.Started());

    ASSERT_TRUE(learn.WaitForOutput("1/3 IRVK_PLAY: press the button, Enter to skip\n", kLong)) << learn.Output();
    // No pause is needed before this one: the receiver has just started and has delivered no code
    // that the gate could count from.
    Send(0x0000000000B1ull);
    ASSERT_TRUE(learn.WaitForOutput("IRVK_PLAY = 0x0000000000B1 (000000B1 0000)\n", kLong)) << learn.Output();
    ASSERT_TRUE(learn.WaitForOutput("2/3 IRVK_STOP: press the button, Enter to skip\n", kLong)) << learn.Output();

    // The pauses before the refused codes matter as well: the receiver delivers a code before
    // learn judges it, so a refused code starts the 500 ms of the gate anew.
    PastTheGate();
    Send(0x00010000A0A0ull);  // IRVK_OFF's code in the file
    ASSERT_TRUE(learn.WaitForOutput("0x00010000A0A0 is already bound to IRVK_OFF at " + keys + ":2", kLong))
        << learn.Output();
    PastTheGate();
    Send(0x0000000000B1ull);  // taken by IRVK_PLAY a moment ago
    ASSERT_TRUE(learn.WaitForOutput("0x0000000000B1 is already bound to IRVK_PLAY in this session", kLong))
        << learn.Output();

    // Redo goes back to the key answered last and gives up its code: 0xB1 is released from
    // IRVK_PLAY, which then takes 0xC2, and 0xB1 can be given to IRVK_STOP further down.
    learn.WriteInput("r\n");  // IRVK_PLAY again, with another button
    ASSERT_TRUE(learn.WaitForOutput("redo IRVK_PLAY\n", kLong)) << learn.Output();
    ASSERT_TRUE(learn.WaitForOutput("1/3 IRVK_PLAY: press the button", kLong)) << learn.Output();
    PastTheGate();
    Send(0x0000000000C2ull);
    ASSERT_TRUE(learn.WaitForOutput("IRVK_PLAY = 0x0000000000C2", kLong)) << learn.Output();
    ASSERT_TRUE(learn.WaitForOutput("2/3 IRVK_STOP", kLong)) << learn.Output();
    PastTheGate();
    Send(0x0000000000B1ull);  // free again after the redo
    ASSERT_TRUE(learn.WaitForOutput("IRVK_STOP = 0x0000000000B1", kLong)) << learn.Output();
    ASSERT_TRUE(learn.WaitForOutput("3/3 IRVK_PAUSE", kLong)) << learn.Output();
    // An empty line skips the key. As it was the last of three, learn then writes the file and
    // ends without further input.
    learn.WriteInput("\n");
    ASSERT_TRUE(learn.WaitForOutput("skipped IRVK_PAUSE", kLong)) << learn.Output();
    ASSERT_TRUE(learn.WaitForOutput("wrote 2 new entries to " + keys, kLong)) << learn.Output();
    EXPECT_EQ(learn.Wait(kLong), 0) << learn.Output();

    const std::string written = Slurp(keys);
    // Compares only the beginning: learn adds to the file, so the comment and the entry that were
    // there must come first, byte for byte.
    EXPECT_EQ(written.compare(0, original.size(), original), 0) << "the old entries stay as they were:\n" << written;
    // Reads the file with the tool's own reader, which gives the bindings by raw code. Three are
    // expected: the old IRVK_OFF and the two learned, with none for the skipped IRVK_PAUSE.
    cli::KeyFileContents read;
    std::string error;
    ASSERT_TRUE(cli::ReadBindings(keys, &read, &error)) << error;
    EXPECT_FALSE(read.stopped);
    ASSERT_EQ(read.bindings.size(), 3u) << written;
    EXPECT_EQ(read.bindings[0x00010000A0A0ull].name, "IRVK_OFF");
    EXPECT_EQ(read.bindings[0xC2].name, "IRVK_PLAY");
    EXPECT_EQ(read.bindings[0xB1].name, "IRVK_STOP");
    std::filesystem::path dir(m_dir);
    // The name with .tmp- belongs to the file written on the way to the final one; once learn has
    // ended, none may be left in the folder.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << "no temporary file is left";
}

TEST_F(CliHostTest, LearnWritesWhatItHasWhenInputEnds) {
    const std::string keys = m_dir + "/new.keys";
    CliProcess learn({"learn", "--keys", keys, "--port", "COM1"}, m_env, true);
    // Without key names learn asks for a set of 28 keys, starting with IRVK_OFF. The later test
    // with IRVK_OFF bound already counts 27.
    ASSERT_TRUE(learn.WaitForOutput("1/28 IRVK_OFF: press the button, Enter to skip\n", kLong)) << learn.Output();
    Send(0x0000000000D3ull);
    ASSERT_TRUE(learn.WaitForOutput("2/28 IRVK_0", kLong)) << learn.Output();
    // Ends the input in the middle of the second question. The one key learned must still be
    // written, and the status is 0.
    learn.CloseInput();
    ASSERT_TRUE(learn.WaitForOutput("wrote 1 new entry to " + keys, kLong)) << learn.Output();
    EXPECT_EQ(learn.Wait(kLong), 0);
    const std::string written = Slurp(keys);
    EXPECT_EQ(written[0], '#') << "the header line cannot be read as a key entry";
    EXPECT_NE(written.find("IRVK_OFF               000000D3 0000\n"), std::string::npos) << written;
}

TEST_F(CliHostTest, LearnAsksForTheUsualKeysAndTheRestWithAll) {
    // The file binds power already: the usual set starts at the digits.
    const std::string keys = WriteKeys("usual.keys", "IRVK_OFF 000000D3 0000\n");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> prompts;  // the prompts in order, one Enter after each
    };
    // The counts leave out the key bound already: 28 usual keys less IRVK_OFF make 27. With --all
    // the total is 120, and the first prompt is the same.
    const Case cases[] = {
        {{}, {"1/27 IRVK_0:", "2/27 IRVK_1:"}},
        {{"--all"}, {"1/120 IRVK_0:"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"learn", "--keys", keys, "--port", "COM1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CliProcess learn(args, m_env, true);
        for (const std::string& prompt : c.prompts) {
            ASSERT_TRUE(learn.WaitForOutput(prompt, kLong)) << learn.Output();
            learn.WriteInput("\n");
        }
        // The usual set ends with channel down; --all goes on with the others in table order.
        for (int i = static_cast<int>(c.prompts.size()); i < 27; ++i) learn.WriteInput("\n");
        // Together with the prompts above, 27 Enters were typed in either case: 2 and 25, or 1 and
        // 26. That uses up the usual set, while --all comes to its 28th question, IRVK_RED.
        if (c.args.empty()) {
            ASSERT_TRUE(learn.WaitForOutput("27/27 IRVK_CHANNELDOWN:", kLong)) << learn.Output();
        } else {
            ASSERT_TRUE(learn.WaitForOutput("27/120 IRVK_CHANNELDOWN:", kLong)) << learn.Output();
            ASSERT_TRUE(learn.WaitForOutput("28/120 IRVK_RED:", kLong)) << learn.Output();
        }
        learn.CloseInput();
        // Skipping each key, or ending the input with nothing learned, is no failure.
        EXPECT_EQ(learn.Wait(kLong), 0) << learn.Output();
        // Two of these are names that learn leaves out even with --all; the third is bound in the
        // file. The colon makes it match the prompt for IRVK_OFF.
        for (const char* never : {"IRVK_LBUTTONDOWN", "IRVK_DYNAMICPLACEHOLDER", "IRVK_OFF:"})
            EXPECT_EQ(learn.Output().find(never), std::string::npos) << learn.Output();
    }
    std::string out, err;
    EXPECT_EQ(RunCli({"learn", "--help"}, m_env, &out, &err), 0);
    EXPECT_NE(out.find("IRVK_CHANNELUP, IRVK_CHANNELDOWN; with\n--all, then every other IRVK_ key"), std::string::npos)
        << out;
}

TEST_F(CliHostTest, KeyfileSaysWhenLearnCannotMakeTheFile) {
    std::string out, err;
    // Setting a file that does not exist is allowed, since learn can make it; a note on stderr
    // says so, and the status stays 0.
    ASSERT_EQ(RunCli({"keyfile", m_dir + "/new.keys"}, m_env, &out, &err), 0) << err;
    EXPECT_EQ(err, "tovarra keyfile: " + m_dir + "/new.keys does not exist yet ('tovarra learn' makes it)\n");
    const std::string deep = m_dir + "/no/such/folder/x.keys";
    // The folder is missing too, so the note differs: learn makes a file but not its folder. The
    // name is saved all the same, which the next run of learn relies on.
    ASSERT_EQ(RunCli({"keyfile", deep}, m_env, &out, &err), 0) << err;
    EXPECT_EQ(err, "tovarra keyfile: " + deep + " does not exist, and 'tovarra learn' cannot make it: the folder " +
                       m_dir + "/no/such/folder does not exist (learn makes the file, not its folder)\n");
    // As learn says itself, before it asks for a key.
    EXPECT_EQ(RunCli({"learn", "IRVK_PLAY"}, m_env, &out, &err), 1);
    EXPECT_NE(err.find(deep + ": cannot be written: the folder " + m_dir + "/no/such/folder does not exist"),
              std::string::npos)
        << err;
}

// The check before the first prompt passes, and the write at the end fails. What the user has
// pressed must not be lost, so learn prints the entries it could not save and ends with status 1.
TEST_F(CliHostTest, LearnPrintsWhatItLearnedWhenTheFileCannotBeWrittenAtTheEnd) {
    // The folder goes away while the keys are asked for (which stops root too).
    const std::string folder = m_dir + "/remotes";
    std::filesystem::create_directory(folder);
    const std::string keys = folder + "/lounge.keys";
    CliProcess learn({"learn", "--keys", keys, "--port", "COM1", "IRVK_PLAY", "IRVK_STOP", "IRVK_PAUSE"}, m_env, true);
    ASSERT_TRUE(learn.WaitForOutput("1/3 IRVK_PLAY", kLong)) << learn.Output();
    Send(0x0000000000B1ull);
    ASSERT_TRUE(learn.WaitForOutput("2/3 IRVK_STOP", kLong)) << learn.Output();
    PastTheGate();
    Send(0x00000000C2D3ull);
    ASSERT_TRUE(learn.WaitForOutput("3/3 IRVK_PAUSE", kLong)) << learn.Output();
    // Removes the folder after two keys were learned and before anything was written; learn still
    // waits at the third prompt.
    std::filesystem::remove_all(folder);
    // q ends the questions early and goes on to the writing, which now fails.
    learn.WriteInput("q\n");
    EXPECT_EQ(learn.Wait(kLong), 1) << learn.Output();
    const std::string out = learn.Output();
    EXPECT_NE(out.find("tovarra learn: " + keys +
                       ": cannot write: No such file or directory; the entries learned "
                       "follow on standard output"),
              std::string::npos)
        << out;
    // The printed block begins with the same kind of header as a new file, so it can be saved as a
    // key file. Cutting the output here keeps the dialogue above it out of the check.
    const size_t at = out.find("# learned with tovarra learn on ");
    ASSERT_NE(at, std::string::npos) << out;
    // The entries are in key-file form, low half first: 0x00000000C2D3 appears as 0000C2D3 0000.
    const std::string block = out.substr(at);
    EXPECT_NE(block.find("\nIRVK_PLAY              000000B1 0000\nIRVK_STOP              0000C2D3 0000\n"),
              std::string::npos)
        << block;
}

TEST_F(CliHostTest, LearnShowsTheStatusFirstAndSaysWhenACodeIsTakenAsARepeat) {
    // With the port saved, the driver is running before learn listens for its status.
    std::string out, err;
    // Selects the driver and the port in runs of their own, so learn below needs no --port.
    ASSERT_EQ(RunCli({"driver", "IRMan"}, m_env, &out, &err), 0) << err;
    ASSERT_EQ(RunCli({"port", "COM1"}, m_env, &out, &err), 0) << out << err;
    const std::string keys = m_dir + "/new.keys";
    CliProcess learn({"learn", "--keys", keys, "IRVK_PLAY", "IRVK_STOP"}, m_env, true);
    ASSERT_TRUE(learn.WaitForOutput("1/2 IRVK_PLAY", kLong)) << learn.Output();
    const size_t status = learn.Output().find("status: Driver is configured correctly and is running\n");
    // find returns npos, the largest size_t, when the status line is missing, so this comparison
    // fails then as well as when the line comes too late.
    EXPECT_LT(status, learn.Output().find("1/2 IRVK_PLAY")) << learn.Output();

    Send(0x0000000000B1ull);
    ASSERT_TRUE(learn.WaitForOutput("2/2 IRVK_STOP", kLong)) << learn.Output();
    // Past the receiver's gate, well within the repeat time of the code before.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // 800 ms lies between the two limits: the receiver's gate of 500 ms lets the code through, and
    // learn's own limit of 1.2 s takes it for the same button still held. With a shorter wait the
    // receiver would drop it, and learn would have nothing to say.
    Send(0x0000000000B1ull);
    ASSERT_TRUE(
        learn.WaitForOutput("  0x0000000000B1 came again within 1.2 s: taken as a repeat of the button just "
                            "pressed, not as a press for IRVK_STOP\n",
                            kLong))
        << learn.Output();
    // Twice 700 ms makes 1.4 s, beyond the repeat time of 1.2 s as well as the gate.
    PastTheGate();
    PastTheGate();
    Send(0x0000000000C2ull);
    ASSERT_TRUE(learn.WaitForOutput("IRVK_STOP = 0x0000000000C2", kLong)) << learn.Output();
    EXPECT_EQ(learn.Wait(kLong), 0) << learn.Output();
}

// Walks through driver, port, drivers and status in the order a user would, each a run of its own,
// so what one shows must come from what an earlier one saved. The star in the list marks the
// current driver.
TEST_F(CliHostTest, DriverCommandsSelectAndPersist) {
    std::string out, err;
    ASSERT_EQ(RunCli({"drivers"}, m_env, &out, &err), 0) << err;
    EXPECT_NE(out.find("* 0  IR Disabled\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  1  IRMan Driver v1.0\n"), std::string::npos) << out;

    // Refused because reception is off and the null driver is current; the message says which
    // command to give first.
    EXPECT_EQ(RunCli({"port", "COM1"}, m_env, &out, &err), 1) << "the null driver has no port";
    EXPECT_NE(err.find("tovarra driver IRMan"), std::string::npos) << err;

    // The driver is chosen by a short name in small letters here and by number further down.
    EXPECT_EQ(RunCli({"driver", "irman"}, m_env, &out, &err), 0) << err;
    // No port yet: said once, with nothing about a device that cannot have been looked for.
    const std::string noPort = "driver: IRMan Driver v1.0\nport:   none selected; choose one: tovarra port COMn\n";
    EXPECT_EQ(out, noPort);
    // A driver without a port is not ready, so status gives 1; it shows the same two lines as the
    // command that selected the driver.
    EXPECT_EQ(RunCli({"status"}, m_env, &out, &err), 1) << out << err;
    EXPECT_EQ(out, noPort);
    EXPECT_EQ(RunCli({"port", "COM1"}, m_env, &out, &err), 0) << out << err;
    EXPECT_NE(out.find("status: Driver is configured correctly and is running"), std::string::npos) << out;
    // Listing and looking leave the port alone: no handshake.
    const int handshakes = m_device->HandshakeCount();
    ASSERT_EQ(RunCli({"drivers"}, m_env, &out, &err), 0) << err;
    EXPECT_NE(out.find("* 1  IRMan Driver v1.0  COM1 (" + m_device->DevicePath() + ")\n"), std::string::npos) << out;
    EXPECT_EQ(RunCli({"status"}, m_env, &out, &err), 0) << out << err;
    // The count of handshakes tells whether the device was spoken to. Plain `drivers` and `status`
    // work from what is saved and leave the count as it was.
    EXPECT_EQ(m_device->HandshakeCount(), handshakes);
    EXPECT_NE(Slurp(m_dir + "/settings.ini").find("Input Driver=IRManDriverV1"), std::string::npos)
        << "the choice stays as it was:\n"
        << Slurp(m_dir + "/settings.ini");

    // A number outside the list is a usage error, 2. Choosing 0 succeeds, yet status then gives 1,
    // because nothing can be received.
    EXPECT_EQ(RunCli({"driver", "9"}, m_env, &out, &err), 2);
    EXPECT_EQ(RunCli({"driver", "0"}, m_env, &out, &err), 0) << err;
    EXPECT_EQ(RunCli({"status"}, m_env, &out, &err), 1) << out;
    EXPECT_NE(out.find("status: Infrared reception is disabled"), std::string::npos) << out;
}

TEST_F(CliHostTest, PortDeviceMapsThePortForEveryLaterRun) {
    // COM2 has no variable of its own here, so the lasting map decides which device it is.
    Env env = m_env;
    env.push_back({"TOVARRA_COM2", ""});
    const std::string device = m_device->DevicePath();
    std::string out, err;
    // The driver comes first, since `port` with a COM name belongs to the IRMan driver; then
    // --device both records the mapping and selects the port.
    ASSERT_EQ(RunCli({"driver", "IRMan"}, env, &out, &err), 0) << err;
    EXPECT_EQ(RunCli({"port", "COM2", "--device", device}, env, &out, &err), 0) << out << err;
    EXPECT_NE(out.find("mapped COM2 to " + device + " in the registry file " + m_dir + "/registry.reg\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("port:   COM2 (" + device + ")\n"), std::string::npos) << out;
    EXPECT_NE(out.find("status: Driver is configured correctly and is running"), std::string::npos) << out;

    // A later run opens the mapped device with no option at all, and the map is where a user
    // editing the registry file finds it.
    const int handshakes = m_device->HandshakeCount();
    EXPECT_EQ(RunCli({"status", "--probe"}, env, &out, &err), 0) << out << err;
    EXPECT_NE(out.find("port:   COM2 (" + device + ")\n"), std::string::npos) << out;
    // One handshake more shows that the later run reached the simulated device through the
    // recorded mapping, with no --device given.
    EXPECT_EQ(m_device->HandshakeCount(), handshakes + 1);
    // Checks the registry file as text, down to the section heading and the line below it, because
    // the file is meant to be edited by hand too.
    EXPECT_NE(Slurp(m_dir + "/registry.reg")
                  .find("[HKEY_LOCAL_MACHINE\\Software\\Tovarra\\Ports]\n\"COM2\"=\"" + device + "\"\n"),
              std::string::npos)
        << Slurp(m_dir + "/registry.reg");

    EXPECT_EQ(RunCli({"port", "COM2", "--device", ""}, env, &out, &err), 2);
    EXPECT_NE(err.find("--device needs the path of a device"), std::string::npos) << err;
}

TEST_F(CliHostTest, PortDeviceFirstBringsOverAnOlderPortsSection) {
    // Written by an earlier version; the first mapping the tool records must not hide it.
    // Reception stays off, so no driver opens a port (and imports the section) on its own.
    WriteKeys("settings.ini", "[Ports]\nCOM3=/dev/ttyUSB3\n");
    std::string out, err;
    // The result is ignored: what counts is what the run leaves in the registry file, not whether
    // a receiver could be used.
    RunCli({"port", "COM2", "--device", "/dev/ttyUSB2"}, m_env, &out, &err);
    const std::string registry = Slurp(m_dir + "/registry.reg");
    // Both mappings must be there: COM2 from this command and COM3 from the settings file, brought
    // over before the first new one was recorded.
    EXPECT_NE(registry.find("\"COM2\"=\"/dev/ttyUSB2\""), std::string::npos) << registry;
    EXPECT_NE(registry.find("\"COM3\"=\"/dev/ttyUSB3\""), std::string::npos) << registry;
}

TEST_F(CliHostTest, PortDeviceNamesTheRegistryFileWhenItCannotRecord) {
    const std::string registry = WriteKeys(
        "registry.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software]\n\"a\"=\"open\n");
    std::string out, err;
    EXPECT_EQ(RunCli({"port", "COM2", "--device", "/dev/ttyUSB0"}, m_env, &out, &err), 1) << out << err;
    EXPECT_NE(err.find("tovarra port: cannot record COM2 = /dev/ttyUSB0 in the registry file " + registry +
                       ": the file is damaged"),
              std::string::npos)
        << err;
    EXPECT_EQ(out, "") << "nothing was selected";
}

// The environment with one variable's value replaced.
Env With(Env env, const std::string& name, const std::string& value) {
    // Replaces the value of a name that is in the list already; a name that is not there is left
    // out without notice, so the tests add new ones with push_back. The list is taken by value,
    // and the caller's own stays as it was.
    for (auto& e : env)
        if (e.first == name) e.second = value;
    return env;
}

TEST_F(CliHostTest, MonitorAndLearnUseADeviceGivenForThisRunOnly) {
    // No variable names the device and nothing maps it: only --device says where COM3 is.
    Env env = With(m_env, "TOVARRA_COM1", "");
    env.push_back({"TOVARRA_COM3", ""});
    const std::string device = m_device->DevicePath();
    // --device holds for this run alone, while --port COM3 is saved as usual. The learn run below
    // depends on both: it gives the device again but not the port.
    CliProcess monitor({"monitor", "--port", "COM3", "--device", device, "--raw"}, env);
    ASSERT_TRUE(monitor.WaitForError("waiting for codes", kLong)) << monitor.Output() << monitor.Errors();
    EXPECT_NE(monitor.Errors().find("tovarra monitor: COM3 stands for " + device +
                                    " for this run ('tovarra port COM3 "
                                    "--device " +
                                    device + "' keeps it)"),
              std::string::npos)
        << monitor.Errors();
    EXPECT_NE(monitor.Output().find("status: Driver is configured correctly and is running"), std::string::npos);
    Send(0xBC9A78563412ull);
    ASSERT_TRUE(monitor.WaitForOutput("  78563412 BC9A  unbound\n", kLong)) << monitor.Output();
    monitor.CloseInput();
    EXPECT_EQ(monitor.Wait(kLong), 0) << monitor.Errors();

    // Without --port, the port saved by the run before.
    const std::string keys = m_dir + "/new.keys";
    CliProcess learn({"learn", "--keys", keys, "--device", device, "IRVK_PLAY"}, env, true);
    ASSERT_TRUE(learn.WaitForOutput("COM3 stands for " + device + " for this run", kLong)) << learn.Output();
    ASSERT_TRUE(learn.WaitForOutput("1/1 IRVK_PLAY", kLong)) << learn.Output();
    PastTheGate();
    Send(0x0000000000B1ull);
    ASSERT_TRUE(learn.WaitForOutput("wrote 1 new entry to " + keys, kLong)) << learn.Output();
    EXPECT_EQ(learn.Wait(kLong), 0) << learn.Output();

    // The registry file exists, holding the module's registration, so the missing section shows
    // that neither run recorded the mapping.
    EXPECT_EQ(Slurp(m_dir + "/registry.reg").find("Tovarra\\Ports"), std::string::npos) << "nothing was recorded";
    std::string out, err;
    EXPECT_EQ(RunCli({"monitor", "--device", ""}, env, &out, &err), 2);
    EXPECT_NE(err.find("--device needs the path of a device"), std::string::npos) << err;
}

// The name of the key file is passed on between runs through the settings: learn saves the one it
// wrote, `keyfile` shows or replaces it, and monitor and learn take it when --keys is missing.
TEST_F(CliHostTest, MonitorAndLearnTakeTheKeyFileLastUsedOrSet) {
    std::string out, err;
    EXPECT_EQ(RunCli({"keyfile"}, m_env, &out, &err), 1);
    EXPECT_NE(err.find("no key file is set"), std::string::npos) << err;

    // The file learn wrote is the one monitor uses next, without --keys.
    const std::string learned = m_dir + "/learned.keys";
    // 0xB1 is bound to IRVK_PLAY here and to IRVK_STOP in the second file, so the name shown for a
    // code tells which file was read.
    CliProcess learn({"learn", "--keys", learned, "--port", "COM1", "IRVK_PLAY"}, m_env, true);
    ASSERT_TRUE(learn.WaitForOutput("1/1 IRVK_PLAY", kLong)) << learn.Output();
    Send(0x0000000000B1ull);
    ASSERT_TRUE(learn.WaitForOutput("wrote 1 new entry", kLong)) << learn.Output();
    ASSERT_EQ(learn.Wait(kLong), 0) << learn.Output();
    ASSERT_EQ(RunCli({"keyfile"}, m_env, &out, &err), 0) << err;
    EXPECT_EQ(out, learned + "\n");
    {
        // Given neither keys nor port: both come from what learn saved.
        CliProcess monitor({"monitor"}, m_env);
        ASSERT_TRUE(monitor.WaitForError("waiting for codes", kLong)) << monitor.Errors();
        EXPECT_NE(monitor.Errors().find("tovarra monitor: key file " + learned + " (the one last used"),
                  std::string::npos)
            << monitor.Errors();
        PastTheGate();
        Send(0x0000000000B1ull);
        ASSERT_TRUE(monitor.WaitForOutput("  0x0000000000B1  IRVK_PLAY\n", kLong)) << monitor.Output();
        monitor.CloseInput();
        EXPECT_EQ(monitor.Wait(kLong), 0) << monitor.Errors();
    }

    // One set by `keyfile` is used by learn and monitor alike.
    const std::string set = WriteKeys("set.keys", "IRVK_STOP 000000B1 0000\n");
    // From here the second file is the saved one. The learn run that follows adds an entry to it
    // without being told its name.
    ASSERT_EQ(RunCli({"keyfile", set}, m_env, &out, &err), 0) << err;
    EXPECT_EQ(out, "key file " + set + " (monitor and learn use it without --keys)\n");
    CliProcess again({"learn", "IRVK_PAUSE"}, m_env, true);
    ASSERT_TRUE(
        again.WaitForOutput("key file " + set + " (the one last used or set; --keys FILE for another)\n", kLong))
        << again.Output();
    ASSERT_TRUE(again.WaitForOutput("1/1 IRVK_PAUSE", kLong)) << again.Output();
    PastTheGate();
    Send(0x0000000000C2ull);
    ASSERT_TRUE(again.WaitForOutput("wrote 1 new entry to " + set, kLong)) << again.Output();
    ASSERT_EQ(again.Wait(kLong), 0) << again.Output();
    CliProcess monitor({"monitor"}, m_env);
    ASSERT_TRUE(monitor.WaitForError("waiting for codes", kLong)) << monitor.Errors();
    PastTheGate();
    Send(0x0000000000C2ull);
    // 0xC2 was learned into the second file only, so IRVK_PAUSE here shows that the monitor read
    // that file and not the first.
    ASSERT_TRUE(monitor.WaitForOutput("  0x0000000000C2  IRVK_PAUSE\n", kLong)) << monitor.Output();
    monitor.CloseInput();
    EXPECT_EQ(monitor.Wait(kLong), 0) << monitor.Errors();

    // In the tool's own section; the module's choices stay in theirs.
    const std::string settings = Slurp(m_dir + "/settings.ini");
    // The key file stands in the section [tovarra], apart from the driver's choice in [Remote
    // Control]; writing one must leave the other in place.
    EXPECT_NE(settings.find("[tovarra]\nKey File=" + set + "\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("[Remote Control]\n"), std::string::npos) << settings;

    const std::string directory = m_dir + "/directory.ini";
    std::filesystem::create_directory(directory);
    EXPECT_EQ(RunCli({"keyfile", directory}, m_env, &out, &err), 1);
    EXPECT_NE(err.find("tovarra keyfile: " + directory + ": is a directory; the key file was not changed"),
              std::string::npos)
        << err;
    // The refused directory has not replaced the saved name.
    EXPECT_EQ(RunCli({"keyfile"}, m_env, &out, &err), 0) << err;
    EXPECT_EQ(out, set + "\n");
    // Here the key file is fine and the settings path is a directory, so the message has to name
    // both: what was not set, and which file could not be written.
    EXPECT_EQ(RunCli({"keyfile", set}, With(m_env, "TOVARRA_SETTINGS", directory), &out, &err), 1);
    EXPECT_NE(err.find("tovarra keyfile: " + set + " was not set as the key file: the settings file " + directory +
                       " was not written: it is a directory"),
              std::string::npos)
        << err;
}

TEST_F(CliHostTest, DriverAndPortSayWhenTheSettingsWereNotSaved) {
    // Each case breaks the settings file in a way that stops root too; the tool must fail, name the
    // file and the reason, and claim nothing on stdout. `drivers` then shows what a later run gets.
    const std::string directory = m_dir + "/directory.ini";
    // A directory in the place of the settings file, a regular file in the place of its folder
    // and, below, a directory in the place of the lock file: three ways for a write to fail.
    std::filesystem::create_directory(directory);
    const std::string plain = WriteKeys("plain", "");
    // The IRMan driver on COM1 (where the device is), saved, and then a lock file that cannot be taken.
    const std::string locked =
        WriteKeys("locked.ini", "[Remote Control]\nInput Driver=IRManDriverV1\nIRMan Driver Option=0\n");
    // The store takes a lock on this name before it writes. With a directory there the file can
    // still be read but not changed, so `drivers` goes on showing the old choice.
    std::filesystem::create_directory(locked + ".lock");
    struct Case {
        std::vector<std::string> args;
        std::string settings;
        std::string error;  // what stderr says
        std::string after;  // what `drivers` shows afterwards
    };
    // In the rows with the locked file IRMan on COM1 is saved beforehand and has to survive; in
    // the others nothing can be read, and the list shows the default, IR Disabled.
    const Case cases[] = {
        {{"driver", "1"},
         directory,
         "the settings file " + directory + " was not written: it is a directory",
         "* 0  IR Disabled\n"},
        {{"driver", "IRMan"},
         plain + "/settings.ini",
         "the settings file " + plain + "/settings.ini was not written: " + plain + " is not a directory",
         "* 0  IR Disabled\n"},
        {{"driver", "0"},
         locked,
         "the settings file " + locked + " was not written: its lock file " + locked + ".lock is a directory",
         "* 1  IRMan Driver v1.0  COM1 ("},
        {{"port", "COM2"},
         locked,
         "COM2 was not selected: the settings file " + locked + " was not written: its lock file " + locked +
             ".lock is a directory",
         "* 1  IRMan Driver v1.0  COM1 ("},
        {{"port", "COM1"},
         directory,
         "the settings file " + directory + " cannot be read: it is a directory",
         "* 0  IR Disabled\n"},
    };
    for (const Case& c : cases) {
        const Env env = With(m_env, "TOVARRA_SETTINGS", c.settings);
        std::string out, err;
        EXPECT_EQ(RunCli(c.args, env, &out, &err), 1) << c.args[0] << " " << c.args[1] << ": " << out << err;
        EXPECT_NE(err.find("tovarra " + c.args[0] + ": "), std::string::npos) << err;
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
        EXPECT_EQ(out, "") << "nothing was saved, so nothing is shown as selected";
        // A second run shows what was really kept. The message of the first could be right about
        // the failure while the file had changed all the same.
        ASSERT_EQ(RunCli({"drivers"}, env, &out, &err), 0) << err;
        EXPECT_NE(out.find(c.after), std::string::npos) << c.args[0] << " " << c.args[1] << ":\n" << out;
    }
}

// Two commands that write different files, each run twice: once in a writable folder, to make
// something that can be changed, and once after the folder was made read-only.
TEST_F(CliHostTest, DriverAndUnregisterSayWhenTheirFolderIsReadOnly) {
    // A read-only folder stops every user but root; the cases above stop root too.
    struct Case {
        const char* variable;
        std::string file;
        std::vector<std::string> first, then;  // the first succeeds; the folder is then made read-only
        std::string error;
    };
    const std::string settings = m_dir + "/settings-folder", registry = m_dir + "/registry-folder";
    const Case cases[] = {
        {"TOVARRA_SETTINGS",
         settings + "/settings.ini",
         {"driver", "IRMan"},
         {"driver", "0"},
         "tovarra driver: 'IR Disabled' was not saved as the driver: the settings file " + settings +
             "/settings.ini was not written: no permission to create files in " + settings},
        {"TOVARRA_REGISTRY",
         registry + "/registry.reg",
         {"register"},
         {"unregister"},
         "tovarra unregister: the registration was not removed from " + registry +
             "/registry.reg: no permission to create files in " + registry},
    };
    for (const Case& c : cases) {
        const Env env = With(m_env, c.variable, c.file);
        const std::string folder = std::filesystem::path(c.file).parent_path().string();
        std::string out, err;
        // The test makes no folder itself, so the chmod below relies on this command having made
        // it along with the file.
        ASSERT_EQ(RunCli(c.first, env, &out, &err), 0) << err;
        // Without its lock file the store cannot even take the lock.
        std::filesystem::remove(c.file + ".lock");
        // 0555 takes away the right to create files in the folder, and both the lock file and a
        // new version of the store would have to be created there.
        ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
        // root may write in spite of the mode, so the case would prove nothing for it. The mode is
        // put back before the skip, since GTEST_SKIP leaves the test at once.
        if (access(folder.c_str(), W_OK) == 0) {
            chmod(folder.c_str(), 0755);
            GTEST_SKIP() << "a read-only folder does not stop this user (root)";
        }
        const int status = RunCli(c.then, env, &out, &err);
        // Put back before the checks, so that the temporary directory can be removed at the end
        // whatever they find.
        chmod(folder.c_str(), 0755);
        EXPECT_EQ(status, 1) << out << err;
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
}

// Every host loads the registered library: one that other users can change is refused, with the
// reason and the way round it.
TEST_F(CliHostTest, RegisterRefusesALibraryOtherUsersCanChange) {
    namespace fs = std::filesystem;
    // The folders differ in mode alone: the first keeps the mode it was made with, the second gets
    // 0777 and the third 0777 with the sticky bit. The library copied into each has mode 0755, so
    // what decides there is the folder.
    const std::string safe = m_dir + "/safe", open = m_dir + "/open", sticky = m_dir + "/sticky";
    for (const std::string& folder : {safe, open, sticky}) {
        ASSERT_TRUE(fs::create_directory(folder)) << folder;
        fs::copy_file(TOVARRA_MODULE_PATH, folder + "/libtovarra.so");
        ASSERT_EQ(chmod((folder + "/libtovarra.so").c_str(), 0755), 0);
    }
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    const std::string writable = safe + "/writable.so";
    fs::copy_file(TOVARRA_MODULE_PATH, writable);
    // Here it is the other way round: the folder is the one that was left as made, and the file
    // itself may be written by anyone.
    ASSERT_EQ(chmod(writable.c_str(), 0666), 0);
    const std::string link = open + "/link.so";  // hosts load what it leads to, by that name
    ASSERT_EQ(symlink((safe + "/libtovarra.so").c_str(), link.c_str()), 0);
    // A link in the first folder that leads into the world-writable one. It is judged by where it
    // leads, just as the link above is, with the opposite result.
    ASSERT_EQ(symlink((open + "/libtovarra.so").c_str(), (safe + "/link.so").c_str()), 0);
    const std::string deep = open + "/lib";  // a sound folder inside one anyone may rename
    ASSERT_TRUE(fs::create_directory(deep));
    fs::copy_file(TOVARRA_MODULE_PATH, deep + "/libtovarra.so");
    // The copies find the libraries they need in the folder above them, as the module does.
    for (const char* needed : {"libtovarra-dravix.so.1", "libtovarra-gorvik.so.1", "libtovarra-runtime.so.1"})
        for (const std::string& folder : {m_dir, open})
            fs::copy_file(fs::path(TOVARRA_MODULE_PATH).parent_path() / needed, folder + "/" + needed);

    struct Case {
        std::string module;
        std::string reason;  // empty: registered
    };
    // A vector, as root adds one more row below. An empty reason marks the rows that must be
    // registered without the extra flag.
    std::vector<Case> cases = {
        {safe + "/libtovarra.so", ""},
        {sticky + "/libtovarra.so", ""},  // in /tmp's kind of folder, only the owner may replace it
        {writable, "the file is writable by all users (mode 0666)"},
        {open + "/libtovarra.so", "its folder " + open + " is world-writable (mode 0777)"},
        {link, ""},
        {safe + "/link.so", "its folder " + open + " is world-writable (mode 0777)"},
        {deep + "/libtovarra.so", "its folder " + open + " is world-writable (mode 0777)"},
    };
    if (geteuid() == 0) {  // only root can give a file away
        const std::string given = safe + "/given.so";
        fs::copy_file(TOVARRA_MODULE_PATH, given);
        // Changes the owner and leaves the group alone, which is what -1 means to chown. A file
        // that belongs to another user can be rewritten by that user whatever its mode says.
        ASSERT_EQ(chown(given.c_str(), 65534, static_cast<gid_t>(-1)), 0);
        // getpwuid returns null when the system has no user with this number; the expected message
        // then names the number instead.
        const passwd* nobody = getpwuid(65534);
        cases.push_back(
            {given, "it belongs to the user " + std::string(nobody != nullptr ? nobody->pw_name : "with id 65534")});
    }
    for (const Case& c : cases) {
        std::string out, err;
        const int status = RunCli({"register", "--module", c.module}, m_env, &out, &err);
        if (c.reason.empty()) {
            EXPECT_EQ(status, 0) << c.module << ": " << err;
            continue;
        }
        EXPECT_EQ(status, 1) << c.module;
        // The whole of stderr is compared, so the reason, its mode and the way round it are fixed
        // word for word.
        EXPECT_EQ(err, "tovarra register: " + c.module + " can be changed by other users (" + c.reason +
                           "): hosts would load whatever they put there; it was not registered (pass "
                           "--allow-unsafe-module to register it anyway)\n");
        // The registry is searched for the resolved path. Two rows lead to the same library in the
        // world-writable folder, and each is registered with the flag at its end; the accepted
        // link between them has to replace the first registration, or the check for the second
        // would find the path still there. The order of the rows matters for that.
        const std::string registered = std::filesystem::canonical(c.module).string();
        EXPECT_EQ(Slurp(m_dir + "/registry.reg").find(registered), std::string::npos) << "not registered";
        // The flag registers the same module at once, which also shows that the refusal rested on
        // the permissions and not on the library.
        EXPECT_EQ(RunCli({"register", "--module", c.module, "--allow-unsafe-module"}, m_env, &out, &err), 0) << err;
        EXPECT_NE(Slurp(m_dir + "/registry.reg").find(registered), std::string::npos) << c.module;
    }
}

TEST_F(CliHostTest, RegisterAndUnregisterSayWhenTheRegistryWasNotWritten) {
    const std::string registry = m_dir + "/registry.reg";  // holds the registration made in SetUp
    const std::string directory = m_dir + "/directory.reg";
    std::filesystem::create_directory(directory);
    const std::string plain = WriteKeys("plain", "");
    struct Case {
        std::string command;
        std::string registry;
        std::string error;
    };
    // The two commands against a directory, against a file in the place of the folder, and against
    // a lock that cannot be taken. The messages differ in what was not done and share the reason.
    const Case cases[] = {
        {"register", directory, TOVARRA_MODULE_PATH " was not registered in " + directory + ": it is a directory"},
        {"register", plain + "/registry.reg",
         TOVARRA_MODULE_PATH " was not registered in " + plain + "/registry.reg: " + plain + " is not a directory"},
        {"unregister", directory, "the registration was not removed from " + directory + ": it is a directory"},
        // The file reads, but no change can be saved: the module's unregistration passes over
        // every key it cannot remove and answers S_OK.
        {"unregister", registry,
         "the registration was not removed from " + registry + ": its lock file " + registry + ".lock is a directory"},
    };
    // The lock file left by SetUp's registration has to go before a directory can take its name.
    // Only the last row uses this registry file.
    std::filesystem::remove(registry + ".lock");
    std::filesystem::create_directory(registry + ".lock");
    for (const Case& c : cases) {
        const Env env = With(m_env, "TOVARRA_REGISTRY", c.registry);
        std::string out, err;
        EXPECT_EQ(RunCli({c.command}, env, &out, &err), 1) << c.command << " " << c.registry << ": " << out << err;
        EXPECT_NE(err.find("tovarra " + c.command + ": " + c.error), std::string::npos) << err;
        EXPECT_EQ(out, "");
    }
    // The registration is still there, as the tool said; once the lock can be taken it goes.
    std::string out, err;
    // Needs the registration but does not change it, so it works while the lock cannot be taken;
    // status 0 shows that the failed `unregister` removed nothing.
    EXPECT_EQ(RunCli({"drivers"}, m_env, &out, &err), 0) << err;
    std::filesystem::remove(registry + ".lock");
    EXPECT_EQ(RunCli({"unregister"}, m_env, &out, &err), 0) << err;
    // Status 3 now, with the registration gone: the counterpart of the 0 three lines above.
    EXPECT_EQ(RunCli({"drivers"}, m_env, &out, &err), 3) << out;
}

TEST_F(CliHostTest, CommandsWithoutRegistrationSayWhatToDo) {
    std::string out, err;
    // Undoes what SetUp registered, so that the commands below meet an empty registry.
    ASSERT_EQ(RunCli({"unregister"}, m_env, &out, &err), 0) << err;
    // Nothing left to remove: what was asked for holds, and the tool says so.
    EXPECT_EQ(RunCli({"unregister"}, m_env, &out, &err), 0) << err;
    EXPECT_EQ(out, "nothing to unregister: \"Tovarra.Receiver\" is not registered in " + m_dir + "/registry.reg\n");
    EXPECT_EQ(RunCli({"status"}, m_env, &out, &err), 3);
    EXPECT_NE(err.find("tovarra register"), std::string::npos) << err;
    // A module that does not exist also gives 3, and the message names the path as it was given.
    EXPECT_EQ(RunCli({"register", "--module", m_dir + "/none.so"}, m_env, &out, &err), 3);
    EXPECT_NE(err.find(m_dir + "/none.so: No such file or directory"), std::string::npos) << err;
}

// Lines of `text` holding `part`.
int CountLines(const std::string& text, const std::string& part) {
    // Counts lines, not occurrences: a line that holds the part twice counts once. An empty part
    // is found in each line, so it gives the number of lines.
    std::istringstream lines(text);
    int n = 0;
    for (std::string line; std::getline(lines, line);) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
}

// A monitor holds the port while other commands run beside it. The simulated device counts its
// handshakes, which shows whether any of them disturbed it.
TEST_F(CliHostTest, StatusLeavesARunningHostItsPortAndOthersSayWhoHasIt) {
    std::string out, err;
    ASSERT_EQ(RunCli({"driver", "IRMan"}, m_env, &out, &err), 0) << err;
    ASSERT_EQ(RunCli({"port", "COM1"}, m_env, &out, &err), 0) << out << err;
    CliProcess monitor({"monitor"}, m_env);
    ASSERT_TRUE(monitor.WaitForError("waiting for codes", kLong)) << monitor.Output() << monitor.Errors();
    const int handshakes = m_device->HandshakeCount();
    const std::string port = "COM1 (" + m_device->DevicePath() + ")";

    // A plain look: the saved choice and who holds the device, with the port left alone.
    EXPECT_EQ(RunCli({"status"}, m_env, &out, &err), 0) << out << err;
    // A result of 0 from find means that the output begins with this text. It is cut before the
    // process number, which changes from run to run.
    EXPECT_EQ(out.find("driver: IRMan Driver v1.0\nport:   " + port + "\ndevice: present, in use by tovarra (pid "), 0)
        << out;
    EXPECT_EQ(err, "");
    EXPECT_EQ(m_device->HandshakeCount(), handshakes);

    // Whatever has to open the port says who has it, once, with the same status; the driver's
    // own words stay on stdout.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"status", "--probe"}, {"driver", "IRMan"}, {"port", "COM1"}}) {
        // These three have to open the port and cannot, so they end with 4, while the plain look
        // above gave 0 for the same situation.
        EXPECT_EQ(RunCli(args, m_env, &out, &err), 4) << args[0] << ": " << out << err;
        EXPECT_EQ(CountLines(out, "status: No receiver device is connected to the selected COM Port"), 1) << out;
        EXPECT_EQ(err.find("tovarra " + args[0] + ": " + port + " is in use by another program: tovarra (pid "), 0)
            << err;
        // One line in all on stderr: the cause is told once and not repeated by each layer that
        // notices it.
        EXPECT_EQ(CountLines(err, ""), 1) << err;
    }
    // Three attempts to open the port, and still no new handshake: they were turned away before
    // they sent the device anything.
    EXPECT_EQ(m_device->HandshakeCount(), handshakes);

    // The host kept its port all along.
    Send(0xBC9A78563412ull);
    ASSERT_TRUE(monitor.WaitForOutput("  0xBC9A78563412  unbound\n", kLong)) << monitor.Output();
    monitor.CloseInput();
    EXPECT_EQ(monitor.Wait(kLong), 0) << monitor.Errors();
}

TEST_F(CliHostTest, MonitorSaysWhatItSavedAndHowToGoBack) {
    Env env = m_env;
    env.push_back({"TOVARRA_COM2", m_device->DevicePath()});
    // One step of a sequence that shares a settings file: what `before` and the monitor save in
    // one row is the starting point of the next. `settings` is a line the file must hold
    // afterwards.
    struct Case {
        std::vector<std::string> before;  // run first
        std::vector<std::string> monitor;
        std::string said;  // the stderr line on what was saved; empty: none
        std::string settings;
    };
    // The choice runs from off to IRMan on COM1, off and on again by the saved port, then to COM2.
    // The last row asks for COM2 once more, where nothing changes and nothing may be said.
    // `status` stands in the rows that need no change beforehand.
    const Case cases[] = {
        {{"driver", "0"},
         {"monitor", "--port", "COM1"},
         "tovarra monitor: saved IRMan Driver v1.0 on COM1 as the driver every host starts (it was IR Disabled; "
         "'tovarra driver 0' chooses it again)\n",
         "Input Driver=IRManDriverV1\n"},
        // The port saved before serves again.
        {{"driver", "0"},
         {"monitor"},
         "tovarra monitor: saved IRMan Driver v1.0 on COM1 as the driver every host starts (it was IR Disabled; "
         "'tovarra driver 0' chooses it again)\n",
         "Input Driver=IRManDriverV1\n"},
        {{"status"},
         {"monitor", "--port", "COM2"},
         "tovarra monitor: saved COM2 as the IRMan driver's port (it was COM1; 'tovarra port COM1' chooses it "
         "again)\n",
         "IRMan Driver Option=1\n"},
        {{"status"}, {"monitor", "--port", "COM2"}, "", "IRMan Driver Option=1\n"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        RunCli(c.before, env, &out, &err);
        CliProcess monitor(c.monitor, env);
        ASSERT_TRUE(monitor.WaitForError("waiting for codes", kLong)) << monitor.Errors();
        monitor.CloseInput();
        EXPECT_EQ(monitor.Wait(kLong), 0) << monitor.Errors();
        // CountLines sees lines without their line feed, so the last character of the expected
        // line is cut off before the search. The count of 1 rules out a message given twice.
        if (c.said.empty())
            EXPECT_EQ(monitor.Errors().find("saved"), std::string::npos) << monitor.Errors();
        else
            EXPECT_EQ(CountLines(monitor.Errors(), c.said.substr(0, c.said.size() - 1)), 1) << monitor.Errors();
        EXPECT_NE(Slurp(m_dir + "/settings.ini").find(c.settings), std::string::npos) << Slurp(m_dir + "/settings.ini");
    }
}

TEST_F(CliHostTest, ProbingGivesOneAccountOfWhatKeepsTheReceiverOffItsDevice) {
    const std::string port = "COM1 (" + m_device->DevicePath() + ")";
    std::string out, err;
    ASSERT_EQ(RunCli({"driver", "IRMan"}, m_env, &out, &err), 0) << out << err;
    ASSERT_EQ(RunCli({"port", "COM1"}, m_env, &out, &err), 0) << out << err;
    // The same three commands run against two different obstacles, and for each the finding on
    // stdout and the problem on stderr have to tell the same story.
    struct Case {
        bool held;            // a monitor holds the port
        std::string finding;  // the device line on stdout
        std::string problem;  // the start of the line on stderr, after "tovarra COMMAND: "
    };
    const Case cases[] = {
        {true, "device: present, in use by tovarra (pid ", port + " is in use by another program: tovarra (pid "},
        {false, "device: present, no answer to the handshake\n",
         "no receiver answers on " + port + ": the device did not answer the handshake"},
    };
    for (const Case& c : cases) {
        // Only the first case starts a monitor, so it is held by a pointer that may stay null. It
        // ends at the bottom of the loop, before the second case needs the port free.
        std::unique_ptr<CliProcess> monitor;
        if (c.held) {
            monitor = std::make_unique<CliProcess>(std::vector<std::string>{"monitor"}, m_env);
            ASSERT_TRUE(monitor->WaitForError("waiting for codes", kLong)) << monitor->Errors();
        } else {
            // Nothing sets the device back to answering, so this has to be the last case.
            irmansim::Options silent;
            silent.handshake = irmansim::Handshake::NoAnswer;
            m_device->SetOptions(silent);
        }
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"status", "--probe"}, {"driver", "IRMan"}, {"port", "COM1"}}) {
            EXPECT_EQ(RunCli(args, m_env, &out, &err), 4) << args[0] << ": " << out << err;
            EXPECT_EQ(CountLines(out, "status: No receiver device is connected to the selected COM Port"), 1) << out;
            // "Port" ends the status line, so this asks for the device's line directly below it
            // and not just somewhere in the output.
            EXPECT_NE(out.find("Port\n" + c.finding), std::string::npos) << args[0] << ":\n" << out;
            EXPECT_EQ(err.find("tovarra " + args[0] + ": " + c.problem), 0) << err;
        }
        if (monitor) {
            monitor->CloseInput();
            EXPECT_EQ(monitor->Wait(kLong), 0) << monitor->Errors();
        }
    }
}

TEST_F(CliHostTest, PortAndStatusSayWhyTheDeviceCannotBeUsed) {
    std::string out, err;
    ASSERT_EQ(RunCli({"driver", "IRMan"}, m_env, &out, &err), 0) << err;
    const std::string missing = m_dir + "/ttyUSB9";
    // Ties what `port` finds by opening the device to what a plain `status` can tell without
    // opening it.
    struct Case {
        std::string device;     // what COM3 stands for; empty: the simulated device, which stays silent
        std::string portError;  // what `port COM3` says on stderr
        std::string finding;    // the `device:` line of a plain `status`
        int statusExit;
    };
    // A path that is no terminal and one that does not exist can be recognised without opening a
    // port, so status gives 4 for both. That the third device stays silent shows only in a
    // handshake, so the plain look calls it free and gives 0.
    const Case cases[] = {
        {"/dev/null",
         "COM3 stands for /dev/null, which is not a terminal, so no serial receiver can be on it; set TOVARRA_COM3 "
         "to the receiver's device",
         "device: present, not a terminal\n", 4},
        {missing,
         "COM3 stands for " + missing +
             ", which does not exist; plug the receiver in, or set TOVARRA_COM3 to the "
             "receiver's device",
         "device: no such device\n", 4},
        {"",
         "no receiver answers on COM3 (" + m_device->DevicePath() +
             "): the device did not answer the handshake; check that the receiver is plugged into this port",
         "device: present, free (not opened: 'tovarra status --probe' opens it and asks the receiver)\n", 0},
    };
    // Set once before the loop; it matters only for the row that uses the simulated device.
    irmansim::Options silent;
    silent.handshake = irmansim::Handshake::NoAnswer;
    m_device->SetOptions(silent);
    for (const Case& c : cases) {
        Env env = m_env;
        env.push_back({"TOVARRA_COM3", c.device.empty() ? m_device->DevicePath() : c.device});
        // Fails, and yet saves COM3 as the port: the `status` that follows is given no port and
        // has to look at this one.
        EXPECT_EQ(RunCli({"port", "COM3"}, env, &out, &err), 4) << out << err;
        EXPECT_EQ(err, "tovarra port: " + c.portError + "\n");
        EXPECT_EQ(CountLines(out, "status: No receiver device is connected to the selected COM Port"), 1) << out;
        EXPECT_EQ(RunCli({"status"}, env, &out, &err), c.statusExit) << out << err;
        EXPECT_NE(out.find(c.finding), std::string::npos) << out;
        // When both commands find the same trouble, the wording is the same too and only the
        // command's name differs.
        EXPECT_EQ(err, c.statusExit == 0 ? "" : "tovarra status: " + c.portError + "\n");
    }
}

TEST_F(CliHostTest, RegistryTroubleNamesTheFileAndTheModule) {
    std::string out, err;
    // A registration whose module file is gone.
    const std::string module = m_dir + "/libtovarra-copy.so";
    // The copy is made to be deleted, and the library built for all the tests stays untouched. The
    // libraries it needs are linked beside it, so it can be loaded and registered first.
    CopyModule(TOVARRA_MODULE_PATH, module);
    ASSERT_EQ(RunCli({"register", "--module", module}, m_env, &out, &err), 0) << err;
    // The registration now leads nowhere. The commands have to tell this apart from a module that
    // was not registered at all.
    std::filesystem::remove(module);
    for (const char* command : {"drivers", "status"}) {
        EXPECT_EQ(RunCli({command}, m_env, &out, &err), 3) << out << err;
        EXPECT_NE(err.find(std::string("tovarra ") + command + ": cannot load the module " + module +
                           " registered for \"Tovarra.Receiver\": cannot open shared object file: No such file or "
                           "directory; register the module again"),
                  std::string::npos)
            << err;
    }

    // A damaged registry file: no advice to register into a file that cannot be read.
    const std::string registry = WriteKeys(
        "registry.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software]\n\"a\"=\"open\n");
    // `register` is among them: it has to write to the damaged file, so it must fail and name the
    // file as well.
    for (const char* command : {"drivers", "status", "register"}) {
        EXPECT_NE(RunCli({command}, m_env, &out, &err), 0) << out << err;
        EXPECT_NE(err.find(std::string("tovarra ") + command + ": "), std::string::npos) << err;
        EXPECT_NE(err.find(registry), std::string::npos) << err;
        EXPECT_NE(err.find("is damaged at line 4: "), std::string::npos) << err;
        EXPECT_EQ(err.find("is not registered"), std::string::npos) << err;
    }
}

// The driver may come up before the monitor listens for its status, so the monitor must show the
// state reached and not wait for a change. Three runs in a row have to give the same lines.
TEST_F(CliHostTest, MonitorShowsTheRealStatusFirstAndEachChangeOnce) {
    std::string out, err;
    ASSERT_EQ(RunCli({"driver", "IRMan"}, m_env, &out, &err), 0) << err;
    ASSERT_EQ(RunCli({"port", "COM1"}, m_env, &out, &err), 0) << out << err;
    // The port chosen beforehand: the receiver opens it before the monitor's listener is there.
    for (int run = 0; run < 3; ++run) {
        CliProcess monitor({"monitor"}, m_env);
        ASSERT_TRUE(monitor.WaitForError("waiting for codes", kLong)) << monitor.Output() << monitor.Errors();
        monitor.CloseInput();
        EXPECT_EQ(monitor.Wait(kLong), 0) << monitor.Errors();
        const std::string lines = monitor.Output();
        // A time takes 12 characters, so the first status text at position 12 means that it stands
        // in the very first line, right behind the time.
        EXPECT_EQ(lines.find("  status: "), 12u) << "the first line is a status line:\n" << lines;
        EXPECT_TRUE(HasTimedLine(lines, "  status: Driver is configured correctly and is running")) << lines;
        // Exactly one such line: the state found at the start and the change reported by the
        // driver must not both be printed.
        EXPECT_EQ(CountLines(lines, "status: Driver is configured correctly and is running"), 1) << lines;
        EXPECT_EQ(lines.find("initialising"), std::string::npos) << lines;
        EXPECT_EQ(CountLines(monitor.Errors(), "no key file is loaded"), 1) << monitor.Errors();
    }
}

// The LIRC driver's world: a fake LIRC server on the loopback and one on a Unix socket, the
// variables pointing the driver at them, and an address where nothing listens.
// A server that plays lircd's part for every client at once: it accepts them all and sends each
// line to each, as lircd broadcasts its presses (the driver and the tool's own connection both).
class BroadcastServer {
public:
    // The port is left at 0, so the system picks one, and getsockname reads it back. Any step that
    // fails leaves the address empty, which is what the tests check, since a constructor has no
    // result to return.
    BroadcastServer() {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_listener, 8) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        m_address = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }
    ~BroadcastServer() {
        HangUp();
        if (m_listener >= 0) close(m_listener);
    }
    const std::string& Address() const { return m_address; }
    // Waits until `count` clients are connected, at most timeoutMs for each.
    bool AcceptClients(size_t count, int timeoutMs) {
        // Counts the clients held already, so a second call for the same number returns at once;
        // after HangUp the count starts again from none. A time-out and an error of poll both give
        // false.
        while (m_clients.size() < count) {
            pollfd ready{m_listener, POLLIN, 0};
            if (poll(&ready, 1, timeoutMs) != 1) return false;
            // SOCK_CLOEXEC keeps the socket out of programs the test starts later. A copy held by
            // one of them would keep the connection open after HangUp had closed this one.
            const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return false;
            m_clients.push_back(fd);
        }
        return true;
    }
    // Stops at the first client that does not take the whole line; the lines are short, so a
    // partial send counts as a failure. MSG_NOSIGNAL turns a client that has gone into an error
    // instead of a SIGPIPE that would end the test program.
    bool Broadcast(const std::string& line) {
        for (int fd : m_clients)
            if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return false;
        return true;
    }
    // Ends the connections but goes on listening, so the programs can connect again, which the
    // reconnection test needs.
    void HangUp() {
        for (int fd : m_clients) close(fd);
        m_clients.clear();
    }

private:
    int m_listener = -1;
    std::string m_address;
    std::vector<int> m_clients;
};

// Adds two servers to the receiver's world, one on the loopback and one on a Unix socket. They
// only accept and drop clients, which is enough for the driver to call itself connected;
// BroadcastServer is used where codes have to arrive.
class CliLircTest : public CliHostTest {
protected:
    void SetUp() override {
        CliHostTest::SetUp();
        // The base class has made the directory and the environment by now; the socket's path and
        // the new variables build on them.
        m_tcp = StreamListener::Tcp();
        ASSERT_TRUE(m_tcp);
        m_socket = m_dir + "/lircd";
        m_local = StreamListener::Local(m_socket);
        ASSERT_TRUE(m_local);
        m_address = "127.0.0.1:" + std::to_string(m_tcp->Port());
        m_env.push_back({"TOVARRA_LIRC_ADDRESS", m_address});
        m_env.push_back({"TOVARRA_LIRC_SOCKET", m_socket});
        // Listens just long enough to be given a port number. The listener ends with this
        // function, so the address is well formed but has nobody behind it.
        std::unique_ptr<StreamListener> gone = StreamListener::Tcp();
        ASSERT_TRUE(gone);
        m_nowhere = "127.0.0.1:" + std::to_string(gone->Port());
    }

    // Runs the program, then lets go of the clients its receivers connected to the servers.
    int Run(const std::vector<std::string>& args, const Env& env, std::string* out, std::string* err) {
        // A connection stays in the server's queue after the program has ended, and the queue is
        // short, so it is emptied after each run. A test may have taken the local server away,
        // hence the check for null.
        const int status = RunCli(args, env, out, err);
        for (StreamListener* server : {m_tcp.get(), m_local.get()})
            if (server != nullptr) server->DropWaitingClients();
        return status;
    }

    std::unique_ptr<StreamListener> m_tcp, m_local;
    std::string m_socket, m_address, m_nowhere;
};

TEST_F(CliLircTest, DriverLircIsListedSelectedAndSaysWhyNoServerAnswers) {
    std::string out, err;
    // Only the listing is looked at here, before any driver was chosen: the LIRC driver has number
    // 2 and no star.
    ASSERT_EQ(Run({"drivers"}, m_env, &out, &err), 0) << err;
    EXPECT_NE(out.find("  2  LIRC Client Driver v1.0\n"), std::string::npos) << out;

    // Nothing listens where the driver looks: the choice is saved all the same, the driver's
    // words are on stdout once, and stderr says why and what to do.
    m_local.reset();
    const Env noServer = With(m_env, "TOVARRA_LIRC_SOCKET", m_dir + "/none");
    // The first command saves the driver, and the two after it find it saved. All three must end
    // with 4 and give the same account of the missing server.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"driver", "LIRC"}, {"status"}, {"monitor"}}) {
        EXPECT_EQ(Run(args, noServer, &out, &err), 4) << args[0] << ": " << out << err;
        EXPECT_EQ(CountLines(out, "status: No LIRC server answers at " + m_dir + "/none ("), 1) << out;
        // Position 0 in stderr: the tool's own sentence comes first. The driver's sentence belongs
        // on stdout and may not appear here a second time.
        EXPECT_EQ(err.find("tovarra " + args[0] + ": nothing answers at " + m_dir + "/none"), 0) << err;
        EXPECT_NE(err.find("tovarra port local --socket PATH"), std::string::npos) << err;
        EXPECT_EQ(err.find("No LIRC server"), std::string::npos) << err;
    }
    // The choice was saved although the server did not answer, so the later runs need no second
    // `driver LIRC` once it is there.
    EXPECT_NE(Slurp(m_dir + "/settings.ini").find("Input Driver=LircDriverV1\n"), std::string::npos);
    ASSERT_EQ(Run({"drivers"}, noServer, &out, &err), 0) << err;
    EXPECT_NE(out.find("* 2  LIRC Client Driver v1.0  Local lircd (" + m_dir + "/none)\n"), std::string::npos) << out;

    // With a server there, the same choice works.
    std::filesystem::remove(m_socket);  // the old server's socket file stays behind it
    m_local = StreamListener::Local(m_socket);
    ASSERT_TRUE(m_local);
    // Compared whole for both commands: after a successful choice `driver` prints the same three
    // lines as `status`.
    const std::string working = "driver: LIRC Client Driver v1.0\nserver: Local lircd (" + m_socket +
                                ")\nstatus: Driver is connected to the LIRC server and is running\n";
    EXPECT_EQ(Run({"driver", "lirc"}, m_env, &out, &err), 0) << out << err;
    EXPECT_EQ(out, working);
    EXPECT_EQ(err, "");
    EXPECT_EQ(Run({"status"}, m_env, &out, &err), 0) << out << err;
    EXPECT_EQ(out, working);
}

TEST_F(CliLircTest, TheStatusShownIsTheFirstAttemptsAnswerNotConnecting) {
    // A server whose queue is full and which accepts nobody: the attempt runs past the start's
    // wait, and the tool shows what it came to rather than "connecting".
    std::unique_ptr<StreamListener> full = StreamListener::Tcp();
    ASSERT_TRUE(full);
    std::vector<std::unique_ptr<platform::StreamSocket>> queued;
    std::string reason;
    // Connects until an attempt gets no answer within 200 ms, which means the queue is full. The
    // sockets are kept in the vector, since the attempts are to pile up while the server accepts
    // nobody. The limit of 64 ends the loop on a system whose queue does not fill.
    for (int i = 0; i < 64 && reason != "timed out"; ++i) {
        auto socket = platform::StreamSocket::ConnectTcp("127.0.0.1", full->Port(), 200, &reason);
        if (socket != nullptr) queued.push_back(std::move(socket));
    }
    if (reason != "timed out") GTEST_SKIP() << "this system answers every connection attempt";
    const std::string address = "127.0.0.1:" + std::to_string(full->Port());
    const Env env = With(m_env, "TOVARRA_LIRC_ADDRESS", address);
    std::string out, err;
    // The local server is what the driver uses at first, so this succeeds and does not touch the
    // full one. The `port` command then turns to the network address.
    ASSERT_EQ(Run({"driver", "LIRC"}, env, &out, &err), 0) << out << err;
    EXPECT_EQ(Run({"port", "network"}, env, &out, &err), 4) << out << err;
    // The program may not stop at the passing state: it has to wait for the attempt to end and
    // show its result, here the time-out.
    EXPECT_EQ(out.find("connecting"), std::string::npos) << out;
    EXPECT_NE(out.find("status: No LIRC server answers at " + address + " (timed out)"), std::string::npos) << out;
}

TEST_F(CliLircTest, PortChoosesTheServerAndSavesItsAddress) {
    std::string out, err;
    // Another driver current: the LIRC driver's options and flags are refused, with what to do.
    ASSERT_EQ(Run({"driver", "IRMan"}, m_env, &out, &err), 0) << err;
    // One names an option of the LIRC driver and one uses its flag; both are refused with 1 while
    // IRMan is current, and nothing is shown as selected.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"port", "network"}, {"port", "COM1", "--address", m_address}}) {
        EXPECT_EQ(Run(args, m_env, &out, &err), 1) << args[1] << ": " << out << err;
        EXPECT_NE(err.find("the current driver is 'IRMan Driver v1.0'; select it first: tovarra driver LIRC"),
                  std::string::npos)
            << err;
        EXPECT_EQ(out, "");
    }

    ASSERT_EQ(Run({"driver", "LIRC"}, m_env, &out, &err), 0) << out << err;
    // `out` is searched for in stdout when the expected status is 0 and in stderr otherwise.
    // `option` is read from the settings file after the command, whether it succeeded or not.
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string out;     // what stdout holds, or stderr when the command fails
        std::string option;  // the option saved afterwards
    };
    // The rows build on each other: the option goes to 1, to 0 and back to 1, by name, by name in
    // capitals and by number. The refused commands after that must leave the 1 in place. They
    // separate a wrong argument, status 2, from one that does not suit the current driver, status
    // 1.
    const Case cases[] = {
        {{"port", "network"}, 0, "server: Network (" + m_address + ")\nstatus: Driver is connected", "Option=1\n"},
        {{"port", "LOCAL"}, 0, "server: Local lircd (" + m_socket + ")\nstatus: Driver is connected", "Option=0\n"},
        {{"port", "1"}, 0, "server: Network (" + m_address + ")\n", "Option=1\n"},
        {{"port", "COM1"}, 1, "which has no COM port; choose its server with 'tovarra port local'", "Option=1\n"},
        {{"port", "wireless"},
         2,
         "'wireless' is not an option of the LIRC driver; give local or network",
         "Option=1\n"},
        {{"port", "network", "--address", "host:99999"},
         2,
         "'host:99999' is not an address; give HOST:PORT",
         "Option=1\n"},
        {{"port", "local", "--address", m_address}, 2, "--address belongs to the network option", "Option=1\n"},
        {{"port", "network", "--device", "/dev/ttyUSB0"},
         1,
         "--device names the device of an IRMan driver's COM port",
         "Option=1\n"},
    };
    for (const Case& c : cases) {
        const int status = Run(c.args, m_env, &out, &err);
        EXPECT_EQ(status, c.exit) << c.args[1] << ": " << out << err;
        EXPECT_NE((c.exit == 0 ? out : err).find(c.out), std::string::npos) << c.args[1] << ":\n" << out << err;
        // Includes the section heading, because the IRMan driver saves an option of its own under
        // a similar name.
        EXPECT_NE(Slurp(m_dir + "/settings.ini").find("[LIRC Driver]\n" + c.option), std::string::npos)
            << c.args[1] << ":\n"
            << Slurp(m_dir + "/settings.ini");
    }

    // An address saved in the settings serves every later run that has no variable for it.
    const Env saved = With(m_env, "TOVARRA_LIRC_ADDRESS", "");
    // The address is saved even though nothing answers there, and the output says so; status 4
    // tells of the missing server, not of a failed save.
    EXPECT_EQ(Run({"port", "net", "--address", m_nowhere}, saved, &out, &err), 4) << out << err;
    EXPECT_NE(out.find("network address " + m_nowhere + " saved"), std::string::npos) << out;
    EXPECT_NE(err.find("tovarra port: nothing answers at " + m_nowhere), std::string::npos) << err;
    EXPECT_EQ(Run({"port", "network", "--address", m_address}, saved, &out, &err), 0) << out << err;
    EXPECT_NE(Slurp(m_dir + "/settings.ini").find("Network Address=" + m_address + "\n"), std::string::npos)
        << Slurp(m_dir + "/settings.ini");
    // Neither a variable nor an option gives the address to this run, so the one it lists was read
    // from the settings file.
    EXPECT_EQ(Run({"drivers"}, saved, &out, &err), 0) << err;
    EXPECT_NE(out.find("* 2  LIRC Client Driver v1.0  Network (" + m_address + ")\n"), std::string::npos) << out;

    // A variable that is no address: the driver says so, and the tool which variable to mend.
    EXPECT_EQ(Run({"status"}, With(m_env, "TOVARRA_LIRC_ADDRESS", "nohost:0"), &out, &err), 4) << out << err;
    // The driver's sentence stands on stdout as its status, and the tool's advice on stderr. The
    // address has the right shape at first sight but cannot be used, so no connection is tried.
    EXPECT_NE(out.find("status: The LIRC server's endpoint cannot be used: nohost:0 ("), std::string::npos) << out;
    // The advice depends on where the address came from: as a variable set it, saving another
    // would not help until the variable is changed or unset.
    EXPECT_EQ(err,
              "tovarra status: 'nohost:0' (TOVARRA_LIRC_ADDRESS sets it for this run) cannot be used (not an "
              "address (host:port)); give another: set TOVARRA_LIRC_ADDRESS to the server's, or unset it and "
              "save one: tovarra port network --address HOST:PORT\n");

    // An option edited by hand into none of the driver's: said so, and `port` mends it.
    WriteKeys("settings.ini", "[Remote Control]\nInput Driver=LircDriverV1\n[LIRC Driver]\nOption=7\n");
    // The driver has the options 0 and 1, so the 7 is none of them. The message quotes the entry
    // as it stands in the file, and choosing an option with `port` replaces it.
    EXPECT_EQ(Run({"status"}, m_env, &out, &err), 4) << out << err;
    EXPECT_NE(err.find("the saved option (\"Option\"=7 in [LIRC Driver]) is none of the driver's; choose one: "
                       "tovarra port local|network"),
              std::string::npos)
        << err;
    EXPECT_EQ(Run({"port", "network"}, m_env, &out, &err), 0) << out << err;
}

TEST_F(CliLircTest, MonitorAndLearnUseTheLircDriverWhenItIsCurrent) {
    // Both the driver and the tool connect to the server, and both need each line, so a listener
    // that serves one client would not do here.
    BroadcastServer server;
    ASSERT_FALSE(server.Address().empty());
    const Env env = With(m_env, "TOVARRA_LIRC_ADDRESS", server.Address());
    std::string out, err;
    // The choice is made with the fixture's plain servers; the broadcast server comes into play
    // through env, for the monitor and learn only. That keeps these two runs from leaving
    // connections in its queue.
    ASSERT_EQ(Run({"driver", "LIRC"}, m_env, &out, &err), 0) << out << err;
    ASSERT_EQ(Run({"port", "network"}, m_env, &out, &err), 0) << out << err;
    // lircd's codes are 64 bits: a key file binds them by their two halves.
    const std::string keys = WriteKeys("lirc.keys", "IRVK_PLAY 56789ABC FFFF1234\n");
    CliProcess monitor({"monitor", "--keys", keys}, env);
    ASSERT_TRUE(monitor.WaitForError("waiting for codes", kLong)) << monitor.Output() << monitor.Errors();
    // The driver's connection and the tool's own, which reads lircd's names.
    ASSERT_TRUE(server.AcceptClients(2, kLong));
    // A line of lircd has the code, the repeat count, the button and the remote. The key file's
    // entry gives the low half first, so 56789ABC FFFF1234 is this code, ffff123456789abc.
    ASSERT_TRUE(server.Broadcast("ffff123456789abc 00 KEY_PLAY remote\n"));
    ASSERT_TRUE(monitor.WaitForOutput("  ffff123456789abc 00 KEY_PLAY remote  IRVK_PLAY\n", kLong)) << monitor.Output();

    // The server goes away and comes back: the monitor says so and goes on.
    server.HangUp();
    ASSERT_TRUE(
        monitor.WaitForOutput("status: The LIRC server went away; reconnecting to " + server.Address() + "\n", kLong))
        << monitor.Output();
    // Both connections must come back, not just the driver's: without the tool's own the line
    // below could not show lircd's name. HangUp emptied the list, so this counts two new clients.
    ASSERT_TRUE(server.AcceptClients(2, kLong));
    ASSERT_TRUE(monitor.WaitForOutput("status: Driver is connected to the LIRC server and is running\n", kLong))
        << monitor.Output();
    ASSERT_TRUE(server.Broadcast("00000000000000b1 00 KEY_STOP remote\n"));
    ASSERT_TRUE(monitor.WaitForOutput("  00000000000000b1 00 KEY_STOP remote  unbound", kLong)) << monitor.Output();
    monitor.CloseInput();
    EXPECT_EQ(monitor.Wait(kLong), 0) << monitor.Errors();
    // Once at the start and once after the reconnection.
    EXPECT_EQ(CountLines(monitor.Output(), "status: Driver is connected to the LIRC server and is running"), 2)
        << monitor.Output();
    EXPECT_NE(monitor.Errors().find("2 codes received"), std::string::npos) << monitor.Errors();
    // Lets go of the monitor's connections, so that the two counted further down are those of
    // learn.
    server.HangUp();

    const std::string learned = m_dir + "/learned.keys";
    CliProcess learn({"learn", "--keys", learned, "IRVK_PLAY"}, env, true);
    ASSERT_TRUE(learn.WaitForOutput("1/1 IRVK_PLAY", kLong)) << learn.Output();
    EXPECT_NE(learn.Output().find("status: Driver is connected to the LIRC server and is running\n"), std::string::npos)
        << learn.Output();
    ASSERT_TRUE(server.AcceptClients(2, kLong));
    ASSERT_TRUE(server.Broadcast("ffff123456789abc 00 KEY_PLAY remote\n"));
    ASSERT_TRUE(learn.WaitForOutput("wrote 1 new entry to " + learned, kLong)) << learn.Output();
    EXPECT_EQ(learn.Wait(kLong), 0) << learn.Output();
    // The learned entry has its halves in the order of a key file: 56789ABC first, then FFFF1234,
    // eight digits this time because the code is wider than 48 bits.
    EXPECT_NE(Slurp(learned).find("IRVK_PLAY              56789ABC FFFF1234\n"), std::string::npos) << Slurp(learned);
}

TEST_F(CliLircTest, MonitorAndLearnShowLircdsNamesAndSayWhenARepeatIsDropped) {
    BroadcastServer server;
    ASSERT_FALSE(server.Address().empty());
    const Env env = With(m_env, "TOVARRA_LIRC_ADDRESS", server.Address());
    std::string out, err;
    ASSERT_EQ(Run({"driver", "LIRC"}, m_env, &out, &err), 0) << out << err;
    ASSERT_EQ(Run({"port", "network"}, m_env, &out, &err), 0) << out << err;
    const std::string keys = WriteKeys("lirc.keys", "IRVK_PLAY 7FF07BEF 00000003\n");
    CliProcess monitor({"monitor", "--keys", keys}, env);
    ASSERT_TRUE(monitor.WaitForError("waiting for codes", kLong)) << monitor.Errors();
    // With lircd a repeat can be told from a new press by its count, so the advice speaks of a
    // held button's repeats and not of a pause between presses.
    EXPECT_NE(monitor.Errors().find("tovarra monitor: a held button's repeats are dropped until 500 ms have passed "
                                    "since the last code delivered (--verbose shows each one dropped)\n"),
              std::string::npos)
        << monitor.Errors();
    ASSERT_TRUE(server.AcceptClients(2, kLong));
    struct Case {
        std::string sent;   // what lircd broadcasts
        std::string shown;  // the rest of the monitor's line after the time
    };
    // Shows what is added to an unbound code. When lircd's name has an IRVK key, a ready entry is
    // offered: 000000037ff07bf0 splits into 7FF07BF0 and 0003. KEY_POWER leads to IRVK_OFF, and
    // MyButton to no key, so its line ends with unbound.
    const Case cases[] = {
        {"000000037ff07bef 00 KEY_PLAY mceusb", "  000000037ff07bef 00 KEY_PLAY mceusb  IRVK_PLAY"},
        {"000000037ff07bf0 00 KEY_VOLUMEUP mceusb",
         "  000000037ff07bf0 00 KEY_VOLUMEUP mceusb  unbound (key file entry: IRVK_VOLUMEUP 7FF07BF0 0003)"},
        {"000000037ff07bf1 00 KEY_POWER mceusb",
         "  000000037ff07bf1 00 KEY_POWER mceusb  unbound (key file entry: IRVK_OFF 7FF07BF1 0003)"},
        {"00000000000000b1 00 MyButton lounge", "  00000000000000b1 00 MyButton lounge  unbound"},
    };
    for (const Case& c : cases) {
        // The four presses follow each other without a pause, and each is shown: they have the
        // repeat count 00 and different codes. The check after the loop confirms that no drop was
        // reported.
        ASSERT_TRUE(server.Broadcast(c.sent + "\n"));
        ASSERT_TRUE(monitor.WaitForOutput(c.shown + "\n", kLong)) << monitor.Output();
        EXPECT_TRUE(HasTimedLine(monitor.Output(), c.shown)) << monitor.Output();
    }
    EXPECT_EQ(monitor.Errors().find("was dropped"), std::string::npos) << monitor.Errors();
    // A held button: its repeat within the gate is dropped, and said so once.
    PastTheGate();
    // Both lines go out in one send, so the repeat, count 01, arrives right behind its press and
    // well within the 500 ms.
    ASSERT_TRUE(server.Broadcast("000000037ff07bef 00 KEY_PLAY mceusb\n000000037ff07bef 01 KEY_PLAY mceusb\n"));
    ASSERT_TRUE(
        monitor.WaitForError("tovarra monitor: a held button's repeat was dropped: less than 500 ms had "
                             "passed since the last code delivered\n",
                             kLong))
        << monitor.Errors();
    monitor.CloseInput();
    EXPECT_EQ(monitor.Wait(kLong), 0) << monitor.Errors();
    // The tool sees the repeat on its own connection too, but shows only what the receiver
    // delivered.
    EXPECT_EQ(CountLines(monitor.Output(), " 01 KEY_PLAY "), 0) << monitor.Output();
    // Four presses from the table and one from the held button make 5; the dropped repeat is not
    // counted.
    EXPECT_NE(monitor.Errors().find("5 codes received"), std::string::npos) << monitor.Errors();
    server.HangUp();

    // learn names each code as lircd does, and says when the name stands for another key.
    const std::string learned = m_dir + "/learned.keys";
    CliProcess learn({"learn", "--keys", learned, "IRVK_PLAY", "IRVK_STOP"}, env, true);
    ASSERT_TRUE(learn.WaitForOutput("1/2 IRVK_PLAY", kLong)) << learn.Output();
    ASSERT_TRUE(server.AcceptClients(2, kLong));
    // Answers the prompt for IRVK_PLAY with a button that lircd calls KEY_STOP. The code is taken
    // all the same, as the name is only a hint, and the line tells how to redo the key.
    ASSERT_TRUE(server.Broadcast("000000037ff07bf2 00 KEY_STOP mceusb\n"));
    ASSERT_TRUE(
        learn.WaitForOutput("  IRVK_PLAY = 000000037ff07bf2 (7FF07BF2 0003), lircd's KEY_STOP of remote "
                            "mceusb; that name stands for IRVK_STOP (r Enter redoes IRVK_PLAY)\n",
                            kLong))
        << learn.Output();
    PastTheGate();
    // Here lircd's name and the key asked for agree, so the line ends after the remote, without
    // the remark.
    ASSERT_TRUE(server.Broadcast("000000037ff07bf3 00 KEY_STOP mceusb\n"));
    ASSERT_TRUE(
        learn.WaitForOutput("  IRVK_STOP = 000000037ff07bf3 (7FF07BF3 0003), lircd's KEY_STOP of remote "
                            "mceusb\n",
                            kLong))
        << learn.Output();
    EXPECT_EQ(learn.Wait(kLong), 0) << learn.Output();
}

}  // namespace
