// The simulator's command run as a program, with the test as the host on its pty.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"
#include "tests/tools/pty_client.h"
#include "tools/common/version.h"

using simtest::Bytes;
using simtest::OpenClient;
using simtest::ReadFor;
using simtest::WriteAll;

namespace {

// Checks the simulator command from both ends: codes and signals go in through the child process,
// and the handshake and code bytes are read on the device the command names in its first output
// line. Session joins the two, so a test that plays the host starts the command, shakes hands,
// then feeds a script or standard input and compares the bytes that arrive. Tests of refusals use
// a bare ChildProcess and look at exit status and messages. Bytes still unread when the line hangs
// up may be lost, so tests read what they expect before they let the command end, or accept a
// shortened answer.
constexpr int kWaitMs = 5000;  // only reached when something is broken

// The first number holds the first four bytes with the lowest first, the second the last two:
// 04030201 0605 goes out as 01 02 03 04 05 06. IRVK_STOP becomes 11 13 0A 0D 00 00, which are the
// flow-control characters, both line ends and NUL, so it arrives whole only over a raw line.
const char kKeys[] =
    "# test remote\n"
    "IRVK_PLAY 04030201 0605\n"
    "IRVK_STOP 0D0A1311 0000\n"
    "IRVK_PLAY 11111111 1111\n";  // a second code for the same key: the first is sent

// Takes ints so that plain literals can be listed; each is converted to a byte without a check, so
// values must stay within 0 to 0xFF.
std::vector<uint8_t> Hex(std::initializer_list<int> bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

// `more` must not be `to` itself: inserting a vector's own range into it is undefined.
void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// Starts the command and opens its device as the host does; fd < 0 on failure.
struct Session {
    ChildProcess child;
    std::string path;
    int fd = -1;
    // Runs before the members are destroyed, so the host's end of the line is closed before
    // `child` goes. Only the current descriptor is closed; a test that reopens the port must close
    // the old one itself.
    ~Session() {
        if (fd >= 0) close(fd);
    }
    // Uses up the first line of output, so the caller's next ReadLine gets the second. A false
    // return covers a command that did not start, printed nothing in time or printed something
    // else first, which is why callers add the child's errors to the failure message.
    bool Start(const std::vector<std::string>& args) {
        std::string line;
        if (!child.Start(IRMAN_SIM_COMMAND, args) || !child.ReadLine(&line, kWaitMs)) return false;
        if (line.rfind("device: ", 0) != 0) return false;
        // "device: " is eight characters long: "device: /dev/pts/7" leaves "/dev/pts/7".
        path = line.substr(8);
        fd = OpenClient(path);
        return fd >= 0;
    }
    // Returns what came, which is fewer than two bytes when the line went away or no answer was
    // sent. The write is not checked here: if it fails, the comparison with the expected answer
    // does.
    std::vector<uint8_t> Handshake() {
        WriteAll(fd, "IR", 2);
        return ReadFor(fd, 2, kWaitMs);
    }
};

// Whether every line of stderr begins with the program's name (a usage error's last line points
// at its help).
bool EveryLineNamesTheProgram(const std::string& errors) {
    // Empty text passes, as there is no line to object to. An empty line between others fails,
    // since it has no program name, and a last line without a newline is still checked before the
    // loop ends.
    size_t start = 0;
    while (start < errors.size()) {
        const size_t end = errors.find('\n', start);
        const std::string line = errors.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.rfind("tovarra-irman-sim: ", 0) != 0 && line != "Try 'tovarra-irman-sim --help'.") return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

// A hang-up shows in different ways: as POLLHUP, which poll reports without being asked, as end of
// file, or as a read failing with EIO. False means that nothing happened within the wait or that
// ordinary data came. One waiting byte is consumed, so call this only when the remaining input no
// longer matters.
bool HungUp(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, kWaitMs) != 1) return false;
    uint8_t byte;
    const ssize_t n = read(fd, &byte, 1);
    return (pfd.revents & POLLHUP) != 0 || n == 0 || (n < 0 && errno == EIO);
}

TEST(IRManSimCommand, PlaysAScriptAfterTheHandshake) {
    TempDir dir;
    WriteFile(dir.File("keys"), kKeys);
    // The second line changes the answer while the first handshake is still answered "OK": the
    // script starts to play only once that handshake is done. The comments and the bare hex line
    // are there to be parsed too.
    WriteFile(dir.File("script"),
              "# a short session\n"
              "answer wrong    # for the handshakes after the first\n"
              "code 01 02 03 04 05 06\n"
              "wait 10\n"
              "key IRVK_STOP\n"
              "hold IRVK_PLAY 250   # three codes, 100 ms apart\n"
              "bytes 0A 0D 00\n"
              "AABBCCDDEEFF\n"
              "handshake\n"
              "hangup\n"
              "code 01 01 01 01 01 01\n");  // never played: the device hung up
    Session s;
    ASSERT_TRUE(s.Start({"--script", dir.File("script"), "--keys", dir.File("keys")})) << s.child.Errors();
    std::string line;
    ASSERT_TRUE(s.child.ReadLine(&line, kWaitMs));
    EXPECT_EQ(line, "to use it: export TOVARRA_COM1=" + s.path);

    EXPECT_EQ(s.Handshake(), Bytes("OK"));
    // Built in script order: 6 bytes for the code, 6 for IRVK_STOP, 18 for the held key (sent at
    // 0, 100 and 200 ms of its 250), 3 raw bytes and 6 from the bare hex line, 39 in all.
    std::vector<uint8_t> expected = Hex({1, 2, 3, 4, 5, 6});
    Append(expected, Hex({0x11, 0x13, 0x0A, 0x0D, 0, 0}));
    for (int i = 0; i < 3; ++i) Append(expected, Hex({1, 2, 3, 4, 5, 6}));
    Append(expected, Hex({0x0A, 0x0D, 0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
    EXPECT_EQ(ReadFor(s.fd, expected.size(), kWaitMs), expected);
    // The script waits for this handshake, answers "NO" and hangs up at once: what the host has
    // not read by then goes with the line, as on a pulled cable.
    const auto answer = s.Handshake();
    const auto no = Bytes("NO");
    // Compares only as much of "NO" as arrived: "N" or nothing passes, "OK" does not. The next
    // check then accepts a short answer only if the line is really gone.
    EXPECT_EQ(answer, std::vector<uint8_t>(no.begin(), no.begin() + std::min<size_t>(answer.size(), 2)));
    EXPECT_TRUE(answer.size() == 2 || HungUp(s.fd));
    EXPECT_TRUE(HungUp(s.fd));

    EXPECT_EQ(s.child.Wait(kWaitMs), 0) << s.child.Errors();
    const std::string& out = s.child.Output();
    EXPECT_NE(out.find("handshake 1: OK\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sent 11 13 0A 0D 00 00 IRVK_STOP\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sent 01 02 03 04 05 06 IRVK_PLAY (held)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("hung up\n"), std::string::npos) << out;
    // Six codes are one from `code`, one from `key`, three from `hold` and the bare hex line. The
    // three raw bytes do not count as a code, nor does the line after the hang-up.
    EXPECT_NE(out.find("done: 6 codes sent, 2 handshakes\n"), std::string::npos) << out;
    EXPECT_EQ(s.child.Errors(), "");
}

TEST(IRManSimCommand, SendsCodesFromStandardInputAndReportsBadLines) {
    TempDir dir;
    WriteFile(dir.File("keys"), kKeys);
    Session s;
    ASSERT_TRUE(s.Start({"--keys", dir.File("keys")})) << s.child.Errors();
    EXPECT_EQ(s.Handshake(), Bytes("OK"));
    // Covers spaced and unspaced hex, lower case, a key name and a CR LF line end. The third and
    // fifth lines are bad, and the fourth must still be sent after the third was refused.
    ASSERT_TRUE(s.child.WriteInput("01 02 03 04 05 06\n0a0b0c0d0e0f\nnot a code\nIRVK_STOP\r\n01 02\n"));
    std::vector<uint8_t> expected = Hex({1, 2, 3, 4, 5, 6});
    Append(expected, Hex({0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}));
    Append(expected, Hex({0x11, 0x13, 0x0A, 0x0D, 0, 0}));
    EXPECT_EQ(ReadFor(s.fd, expected.size(), kWaitMs), expected);
    // Closed only after the codes were read: the end of input lets the command finish, and its end
    // of the line goes with it.
    s.child.CloseInput();
    EXPECT_EQ(s.child.Wait(kWaitMs), 1);  // two lines were rejected
    EXPECT_NE(s.child.Errors().find("tovarra-irman-sim: stdin:3: unknown command \"not\""), std::string::npos)
        << s.child.Errors();
    EXPECT_NE(s.child.Errors().find("tovarra-irman-sim: stdin:5: a code is six bytes, not 2"), std::string::npos)
        << s.child.Errors();
}

// A test name made of a case's text: letters and digits kept, every run of anything else one '_'.
std::string CaseName(const char* text) {
    // "--no-answer" becomes "no_answer": the leading dashes add nothing while the name is empty,
    // and the later one adds a single '_'. googletest accepts only letters, digits and '_' here
    // and wants names unique within a suite, so two texts that differ just in punctuation would
    // clash.
    std::string name;
    for (const char* p = text; *p != '\0'; ++p) {
        const bool kept = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9');
        if (kept)
            name += *p;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    return name;
}

// An empty `value` means the flag stands alone, and no second argument is passed. An empty
// `answer` means the host must get no bytes at all for its handshake.
struct MisbehaviourCase {
    const char* flag;
    const char* value;
    const char* answer;
};

// googletest finds this by the argument's type, so it must stay in the same namespace as the
// struct; without it a failure would show the case as raw bytes.
void PrintTo(const MisbehaviourCase& c, std::ostream* os) {
    *os << c.flag;
    if (c.value[0] != '\0') *os << ' ' << c.value;
}

class IRManSimCommandAnswer : public ::testing::TestWithParam<MisbehaviourCase> {};

TEST_P(IRManSimCommandAnswer, FlagChangesTheHandshakeAnswer) {
    std::vector<std::string> args = {GetParam().flag};  // codes wait for the handshake
    if (GetParam().value[0] != '\0') args.push_back(GetParam().value);
    Session s;
    ASSERT_TRUE(s.Start(args)) << s.child.Errors();
    // Taken before the handshake is written, so the measured time can't come out shorter than the
    // real delay.
    const auto start = std::chrono::steady_clock::now();
    WriteAll(s.fd, "IR", 2);
    // The late answer is judged by its time as well as its bytes. The 50 ms bound below repeats
    // the value in the case list, so change both together.
    if (std::string(GetParam().flag) == "--late") {
        EXPECT_EQ(ReadFor(s.fd, 2, kWaitMs), Bytes("OK"));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    } else {
        // A code sent after the answer marks its end, so "nothing" is seen without waiting it out.
        ASSERT_TRUE(s.child.WriteInput("EEEEEEEEEEEE\n"));
        // For "--one-byte" this is 'O' and six EE bytes, seven in all; for "--no-answer" just the
        // six. A surplus answer byte would push the marker back and break the comparison.
        std::vector<uint8_t> expected = Bytes(GetParam().answer);
        Append(expected, Hex({0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
        EXPECT_EQ(ReadFor(s.fd, expected.size(), kWaitMs), expected);
    }
    s.child.CloseInput();
    EXPECT_EQ(s.child.Wait(kWaitMs), 0) << s.child.Errors();
}

// Test names come from the flag alone, so a second case for the same flag needs a different naming
// scheme.
INSTANTIATE_TEST_SUITE_P(
    Flags, IRManSimCommandAnswer,
    ::testing::Values(MisbehaviourCase{"--no-answer", "", ""}, MisbehaviourCase{"--wrong-answer", "", "NO"},
                      MisbehaviourCase{"--one-byte", "", "O"}, MisbehaviourCase{"--late", "50", "OK"}),
    [](const ::testing::TestParamInfo<MisbehaviourCase>& info) { return CaseName(info.param.flag); });

// The host has to close the port within the first answer's 1000 ms, or that answer would be sent
// in the ordinary way. The second handshake starts its own 1000 ms, so by the time its answer is
// reported the first one's moment has passed.
TEST(IRManSimCommand, ALateAnswerTheHostGaveUpOnNeverReachesItsNextOpening) {
    Session s;
    ASSERT_TRUE(s.Start({"--late", "1000"})) << s.child.Errors();
    WriteAll(s.fd, "IR", 2);
    // Shows that the command took in the handshake before the port is closed; closing sooner could
    // lose the two bytes and leave no late answer to drop.
    ASSERT_TRUE(s.child.WaitForOutput("handshake 1: OK, late\n", kWaitMs)) << s.child.Output();
    // The host's wait for "OK" ends; it closes the port, opens it again and purges it, as the
    // module's driver does, and sends its next handshake.
    close(s.fd);
    s.fd = OpenClient(s.path);
    ASSERT_GE(s.fd, 0);
    ASSERT_EQ(tcflush(s.fd, TCIOFLUSH), 0);
    WriteAll(s.fd, "IR", 2);
    ASSERT_TRUE(s.child.WaitForOutput("handshake 2: late answer sent\n", kWaitMs)) << s.child.Output();
    // The marker code is sent only after the second answer. Had the first answer leaked, the eight
    // bytes read would start with "OKOK" rather than "OK" and six EE bytes.
    ASSERT_TRUE(s.child.WriteInput("EEEEEEEEEEEE\n"));
    std::vector<uint8_t> expected = Bytes("OK");
    Append(expected, Hex({0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(ReadFor(s.fd, expected.size(), kWaitMs), expected);
    EXPECT_NE(s.child.Output().find("handshake 1: late answer dropped: the host closed its port first\n"),
              std::string::npos)
        << s.child.Output();
    s.child.CloseInput();
    EXPECT_EQ(s.child.Wait(kWaitMs), 0) << s.child.Errors();
}

TEST(IRManSimCommand, HangsUpAfterTheGivenNumberOfCodes) {
    Session s;
    ASSERT_TRUE(s.Start({"--hangup-after", "2"})) << s.child.Errors();
    EXPECT_EQ(s.Handshake(), Bytes("OK"));
    ASSERT_TRUE(s.child.WriteInput("010101010101\n020202020202\n030303030303\n"));
    // The line goes at once after the second code: the host may or may not have read the codes
    // by then (what it had not is lost with the line), but it never gets the third.
    std::vector<uint8_t> expected = Hex({1, 1, 1, 1, 1, 1});
    Append(expected, Hex({2, 2, 2, 2, 2, 2}));
    // Asks for six bytes more than the two codes, so that a wrongly sent third code would be seen
    // instead of left unread.
    const auto got = ReadFor(s.fd, expected.size() + 6, kWaitMs);
    EXPECT_LE(got.size(), expected.size());
    // The size check above does not end the test, so the length is capped here as well: 18
    // received bytes must not move the iterator past the 12 expected.
    EXPECT_EQ(got, std::vector<uint8_t>(expected.begin(), expected.begin() + std::min(got.size(), expected.size())));
    EXPECT_EQ(s.child.Wait(kWaitMs), 0) << s.child.Errors();
    EXPECT_NE(s.child.Output().find("sent 02 02 02 02 02 02\nhung up after 2 codes\n"), std::string::npos)
        << s.child.Output();
    EXPECT_EQ(s.child.Output().find("sent 03"), std::string::npos) << s.child.Output();
}

TEST(IRManSimCommand, GivesUpWhenNoHandshakeComes) {
    ChildProcess child;
    // No host ever opens this device, so the 30 ms run out and the command ends with status 4,
    // which differs from the 2 of a bad command line.
    ASSERT_TRUE(child.Start(IRMAN_SIM_COMMAND, {"--handshake-timeout", "30"}));
    EXPECT_EQ(child.Wait(kWaitMs), 4);
    EXPECT_NE(child.Errors().find("no handshake from the host within 30 ms"), std::string::npos) << child.Errors();
}

TEST(IRManSimCommand, InterruptEndsItCleanly) {
    ChildProcess child;
    ASSERT_TRUE(child.Start(IRMAN_SIM_COMMAND, {}));
    std::string line;
    // Reads the device path, the export hint and the waiting message in turn. Getting the third
    // shows that the command is already waiting for a handshake when the signal is sent.
    ASSERT_TRUE(child.ReadLine(&line, kWaitMs));
    ASSERT_TRUE(child.ReadLine(&line, kWaitMs));
    ASSERT_TRUE(child.ReadLine(&line, kWaitMs));
    EXPECT_EQ(line, "waiting for the host's handshake (I then R)");
    // 130 is 128 plus SIGINT's number, 2, the usual shell status for an interrupted program.
    EXPECT_EQ(child.StopWith(SIGINT, kWaitMs), 130);
}

TEST(IRManSimCommand, InterruptReleasesASendBlockedOnAFullLine) {
    // Nobody reads the device, so its buffer fills and a send waits for room.
    TempDir dir;
    std::string script;
    // 8192 hex digits make 4096 bytes a line, so the 200 lines come to 819200 bytes, far more than
    // the pty takes unread.
    for (int i = 0; i < 200; ++i) script += "bytes " + std::string(8192, '5') + "\n";
    WriteFile(dir.File("script"), script);
    ChildProcess child;
    // Without --no-wait the script would wait for a handshake, and no send would ever start.
    ASSERT_TRUE(child.Start(IRMAN_SIM_COMMAND, {"--no-wait", "--script", dir.File("script")}));
    std::string line;
    // The path, the hint and two of the 4 kB sends; the pty holds only a few of them.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(child.ReadLine(&line, kWaitMs));
    // If the signal did not release the waiting send, the command would not end with 130 within
    // the wait.
    EXPECT_EQ(child.StopWith(SIGINT, kWaitMs), 130) << child.Errors();
    EXPECT_EQ(child.Errors(), "");
}

TEST(IRManSimCommand, StayKeepsServingAfterTheScriptUntilInterrupted) {
    TempDir dir;
    WriteFile(dir.File("script"), "code 01 02 03 04 05 06\n");
    Session s;
    ASSERT_TRUE(s.Start({"--stay", "--script", dir.File("script")})) << s.child.Errors();
    EXPECT_EQ(s.Handshake(), Bytes("OK"));
    EXPECT_EQ(ReadFor(s.fd, 6, kWaitMs), Hex({1, 2, 3, 4, 5, 6}));
    std::string line;
    // Skips the lines about the handshake and the code. The loop also ends when no further line
    // comes in time, and the check after it tells the two apart.
    while (s.child.ReadLine(&line, kWaitMs) && line != "script done; serving until interrupted") {}
    ASSERT_EQ(line, "script done; serving until interrupted");
    EXPECT_EQ(s.Handshake(), Bytes("OK"));  // a host restarting its port is still answered
    // With --stay a SIGTERM is the expected way to stop, so the status is 0, unlike the 130 that
    // SIGINT gives in the tests above.
    EXPECT_EQ(s.child.StopWith(SIGTERM, kWaitMs), 0) << s.child.Errors();
}

TEST(IRManSimCommand, AttachServesAGivenTty) {
    // The test is the host on a pty master; the command serves the slave.
    simtest::ScopedFd masterFd(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK));
    const int master = masterFd.Get();
    ASSERT_GE(master, 0);
    // The slave can't be opened until it has been granted and unlocked, so both steps come before
    // the command is given its name.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    char name[128];
    ASSERT_EQ(ptsname_r(master, name, sizeof name), 0);
    ChildProcess child;
    ASSERT_TRUE(child.Start(IRMAN_SIM_COMMAND, {"--attach", name}));
    std::string line;
    ASSERT_TRUE(child.ReadLine(&line, kWaitMs));
    EXPECT_EQ(line, std::string("device: ") + name);
    ASSERT_TRUE(child.ReadLine(&line, kWaitMs));
    EXPECT_EQ(line, "waiting for the host's handshake (I then R)");  // no COM hint for a given tty
    ASSERT_TRUE(WriteAll(master, "IR", 2));
    EXPECT_EQ(ReadFor(master, 2, kWaitMs), Bytes("OK"));
    // CR, LF, the flow-control characters, NUL and the interrupt character would be changed or
    // swallowed by a terminal in its usual mode, so their arrival shows that the command made the
    // given tty raw.
    ASSERT_TRUE(child.WriteInput("0D0A11130003\n"));
    EXPECT_EQ(ReadFor(master, 6, kWaitMs), Hex({0x0D, 0x0A, 0x11, 0x13, 0x00, 0x03}));
    child.CloseInput();
    EXPECT_EQ(child.Wait(kWaitMs), 0) << child.Errors();
    // Kept open until the command has ended: closing the master earlier would hang up the line it
    // is serving.
    masterFd.Close();
}

// `message` is the whole text after the file and line number, not a part of it. The word KEYS in
// it stands for the key file's path, known only when the test runs.
struct BadScriptCase {
    const char* line;
    const char* message;
};

void PrintTo(const BadScriptCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class IRManSimCommandBadScript : public ::testing::TestWithParam<BadScriptCase> {};

TEST_P(IRManSimCommandBadScript, IsRefusedWithFileAndLineBeforeAnythingIsOpened) {
    TempDir dir;
    WriteFile(dir.File("keys"), kKeys);
    // The bad line is the third, after a blank one, so the expected ":3:" also shows that blank
    // lines are counted. The good lines around it must add no output of their own.
    WriteFile(dir.File("script"), std::string("wait 1\n\n") + GetParam().line + "\nwait 1\n");
    // Only the unknown-key case gets a key file. The IRVK_PLAY cases expect the complaint that
    // there is none, so passing it everywhere would break them.
    const bool withKeys = std::string(GetParam().line).find("IRVK_NOPE") != std::string::npos;
    std::vector<std::string> args = {"--script", dir.File("script")};
    if (withKeys) args.insert(args.end(), {"--keys", dir.File("keys")});
    ChildProcess child;
    ASSERT_TRUE(child.Start(IRMAN_SIM_COMMAND, args));
    EXPECT_EQ(child.Wait(kWaitMs), 2);
    // The device path is the first thing printed on a normal start, so empty output shows that the
    // script was refused before that point.
    EXPECT_EQ(child.Output(), "");
    std::string message = GetParam().message;
    const size_t at = message.find("KEYS");
    if (at != std::string::npos) message.replace(at, 4, dir.File("keys"));
    // Equality rather than a search: a second message or a help hint after this one would fail the
    // test.
    EXPECT_EQ(child.Errors(), "tovarra-irman-sim: " + dir.File("script") + ":3: " + message + "\n");
}

// 3600001 is one above the highest wait allowed. The script lines also become test names through
// CaseName, so they must still differ once their punctuation is gone.
INSTANTIATE_TEST_SUITE_P(
    Lines, IRManSimCommandBadScript,
    ::testing::Values(BadScriptCase{"wait soon", "\"soon\" is not a number of milliseconds (0 to 3600000)"},
                      BadScriptCase{"wait 3600001", "\"3600001\" is not a number of milliseconds (0 to 3600000)"},
                      BadScriptCase{"wait", "usage: wait MS"},
                      BadScriptCase{"code 01 02 03", "a code is six bytes, not 3"},
                      BadScriptCase{"code 01 02 03 04 05 0G", "\"0G\" is not hexadecimal bytes (two digits a byte)"},
                      BadScriptCase{"code 1 02 03 04 05 06", "\"1\" is not hexadecimal bytes (two digits a byte)"},
                      BadScriptCase{"key IRVK_PLAY", "key \"IRVK_PLAY\" needs a key file (--keys FILE)"},
                      BadScriptCase{"IRVK_PLAY", "key \"IRVK_PLAY\" needs a key file (--keys FILE)"},
                      BadScriptCase{"key IRVK_NOPE", "key \"IRVK_NOPE\" is not in KEYS"},
                      BadScriptCase{"hold IRVK_PLAY", "usage: hold NAME|HEX MS"},
                      BadScriptCase{"hold 010203040506 x", "\"x\" is not a number of milliseconds (0 to 3600000)"},
                      BadScriptCase{"bytes", "usage: bytes HEX"},
                      BadScriptCase{"answer maybe", "usage: answer ok|none|wrong|one-byte|late MS"},
                      BadScriptCase{"answer late", "usage: answer ok|none|wrong|one-byte|late MS"},
                      BadScriptCase{"hangup now", "usage: hangup"},
                      BadScriptCase{"press IRVK_PLAY",
                                    "unknown command \"press\" (wait, code, key, hold, bytes, hangup, answer, "
                                    "handshake, or a code in hex)"}),
    [](const ::testing::TestParamInfo<BadScriptCase>& info) { return CaseName(info.param.line); });

TEST(IRManSimCommand, BadCommandLinesAreRefused) {
    TempDir dir;
    // Each argument list needs at least one entry, because args[0] labels the failures. The
    // messages are only parts of the error text, which may hold a help hint as well.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--frobnicate"}, "unknown argument '--frobnicate'"},
        {{"extra"}, "unknown argument 'extra'"},
        {{"--late", "soon"}, "--late needs milliseconds"},
        {{"--late"}, "--late needs milliseconds"},
        {{"--no-answer", "--one-byte"}, "choose one of --no-answer"},
        {{"--hangup-after", "0"}, "--hangup-after needs a number of codes"},
        {{"--stay"}, "--stay goes with --script"},
        {{"--no-wait=yes"}, "option --no-wait takes no value"},
        {{"--script", dir.File("missing")}, dir.File("missing") + ": cannot open"},
        {{"--script", dir.Path()}, dir.Path() + ": is a directory, not a script"},
        {{"--keys", dir.File("missing")}, dir.File("missing") + ": "},
    };
    for (const auto& [args, message] : cases) {
        ChildProcess child;
        ASSERT_TRUE(child.Start(IRMAN_SIM_COMMAND, args));
        EXPECT_EQ(child.Wait(kWaitMs), 2) << args[0];
        EXPECT_NE(child.Errors().find(message), std::string::npos) << args[0] << ": " << child.Errors();
        EXPECT_TRUE(EveryLineNamesTheProgram(child.Errors())) << child.Errors();
        EXPECT_EQ(child.Output(), "") << args[0];
    }
}

TEST(IRManSimCommand, EveryErrorLineNamesTheProgram) {
    // Key-file warnings, then a failure while playing.
    TempDir dir;
    // The second line's high half, hex 10000, is one above FFFF and is reported by key name. The
    // third is no key line at all and stops the reading there.
    WriteFile(dir.File("keys"), "IRVK_PLAY 04030201 0605\nIRVK_MENU 1 10000\nIf in doubt, ask\nIRVK_STOP 1 0\n");
    ChildProcess child;
    // A timeout of 0 makes the wait for the host fail at once, so one run gives both the key-file
    // warnings and a later failure to check.
    ASSERT_TRUE(child.Start(IRMAN_SIM_COMMAND, {"--keys", dir.File("keys"), "--handshake-timeout", "0"}));
    EXPECT_EQ(child.Wait(kWaitMs), 4);
    EXPECT_NE(child.Errors().find("tovarra-irman-sim: " + dir.File("keys") + ":3: reading stopped"), std::string::npos)
        << child.Errors();
    EXPECT_NE(child.Errors().find(dir.File("keys") + ":2: IRVK_MENU: the high half is above FFFF"), std::string::npos)
        << child.Errors();
    EXPECT_NE(child.Errors().find("no handshake from the host"), std::string::npos) << child.Errors();
    EXPECT_TRUE(EveryLineNamesTheProgram(child.Errors())) << child.Errors();
}

TEST(IRManSimCommand, VersionIsTheToolsVersion) {
    ChildProcess child;
    ASSERT_TRUE(child.Start(IRMAN_SIM_COMMAND, {"--version"}));
    EXPECT_EQ(child.Wait(kWaitMs), 0);
    // The version macro is a string literal, joined to its neighbours when compiled, so the test
    // follows a version change once it is rebuilt.
    EXPECT_EQ(child.Output(), "tovarra-irman-sim " TOVARRA_VERSION "\n");
    EXPECT_EQ(child.Errors(), "");
}

TEST(IRManSimCommand, SumsUpOneCodeAndOneHandshakeInTheSingular) {
    TempDir dir;
    WriteFile(dir.File("script"), "code 01 02 03 04 05 06\n");
    Session s;
    ASSERT_TRUE(s.Start({"--hangup-after", "1", "--script", dir.File("script")})) << s.child.Errors();
    // The answer and the code may go with the line before they are read: only the summing up counts.
    ASSERT_TRUE(WriteAll(s.fd, "IR", 2));
    EXPECT_EQ(s.child.Wait(kWaitMs), 0) << s.child.Errors();
    // One search across both lines shows that they are adjacent and in this order; the newline
    // after "handshake" rules out the plural.
    EXPECT_NE(s.child.Output().find("hung up after 1 code\ndone: 1 code sent, 1 handshake\n"), std::string::npos)
        << s.child.Output();
}

TEST(IRManSimCommand, AttachFailureNamesTheDevice) {
    ChildProcess child;
    ASSERT_TRUE(child.Start(IRMAN_SIM_COMMAND, {"--attach", "/nonexistent/ttyS9"}));
    // Status 3 marks a device that can't be opened, apart from 2 for bad arguments or scripts and
    // 4 for a missing handshake.
    EXPECT_EQ(child.Wait(kWaitMs), 3);
    EXPECT_NE(child.Errors().find("/nonexistent/ttyS9: No such file or directory"), std::string::npos)
        << child.Errors();
}

TEST(IRManSimCommand, HelpDescribesOptionsLinesAndExitStatus) {
    ChildProcess child;
    ASSERT_TRUE(child.Start(IRMAN_SIM_COMMAND, {"--help"}));
    EXPECT_EQ(child.Wait(kWaitMs), 0);
    // A sample of the help text, each piece searched for on its own, so the order and layout may
    // change freely.
    for (const char* text :
         {"Usage: tovarra-irman-sim", "--attach TTY", "--hangup-after N", "hold NAME|HEX MS", "Exit status:", "130"})
        EXPECT_NE(child.Output().find(text), std::string::npos) << text;
}

}  // namespace
