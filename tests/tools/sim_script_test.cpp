// The simulator's line parser and its reading of key files into codes.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/fuzz/sim_script_check.h"
#include "tests/support/temp_env.h"
#include "tools/irman_sim/sim_script.h"
#include "tools/irman_sim/sim_script_file.h"

using irmansim::Action;
using irmansim::Handshake;
using irmansim::KeyCodes;
using irmansim::LineKind;
using irmansim::Op;
using irmansim::ParseLine;

namespace {

// Feeds script lines, key files and whole scripts to the irmansim readers and compares the
// actions, codes, warnings and problems that come back. Key files are written into a TempDir and
// loaded into KeyCodes, which ParseLine uses to turn a key name into its six bytes; lines that
// name no key can be parsed with a null table. The last two tests work on whole texts: one runs a
// shared checker over the kept scripts, the other reads a mixed text and looks at both its good
// and its bad lines.
std::vector<uint8_t> Hex(std::initializer_list<int> bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

struct GoodLine {
    const char* text;
    Op op;
    std::vector<uint8_t> bytes;
    uint32_t ms;
    const char* label;
};

TEST(SimScript, LinesBecomeActions) {
    TempDir dir;
    // Each half is sent lowest byte first: 04030201 gives 01 02 03 04 and 0605 gives 05 06, the
    // six bytes the cases expect for IRVK_PLAY.
    WriteFile(dir.File("keys"), "IRVK_PLAY 04030201 0605\n");
    KeyCodes keys;
    std::string error;
    ASSERT_TRUE(keys.Load(dir.File("keys"), &error, nullptr)) << error;
    // The label is filled only when the line names a key. For hold, the last word is the time: in
    // "hold 01 02 03 04 05 06 300" the first six words are the code and 300 the milliseconds.
    const std::vector<GoodLine> cases = {
        {"01 02 03 04 05 06", Op::Code, Hex({1, 2, 3, 4, 5, 6}), 0, ""},
        {"  0a0B0c 0D0e0F  # trailing comment", Op::Code, Hex({10, 11, 12, 13, 14, 15}), 0, ""},
        {"code 010203040506", Op::Code, Hex({1, 2, 3, 4, 5, 6}), 0, ""},
        {"IRVK_PLAY", Op::Code, Hex({1, 2, 3, 4, 5, 6}), 0, "IRVK_PLAY"},
        {"key IRVK_PLAY", Op::Code, Hex({1, 2, 3, 4, 5, 6}), 0, "IRVK_PLAY"},
        {"hold IRVK_PLAY 700", Op::Hold, Hex({1, 2, 3, 4, 5, 6}), 700, "IRVK_PLAY"},
        {"hold 01 02 03 04 05 06 300", Op::Hold, Hex({1, 2, 3, 4, 5, 6}), 300, ""},
        {"wait 0", Op::Wait, {}, 0, ""},
        {"wait\t3600000\r", Op::Wait, {}, 3600000, ""},
        {"bytes 00", Op::Bytes, Hex({0}), 0, ""},
        {"bytes 0a0d 1113", Op::Bytes, Hex({0x0A, 0x0D, 0x11, 0x13}), 0, ""},
        {"hangup", Op::HangUp, {}, 0, ""},
        {"handshake", Op::Handshake, {}, 0, ""},
    };
    for (const auto& c : cases) {
        Action action;
        ASSERT_EQ(ParseLine(c.text, &keys, &action, &error), LineKind::Action) << c.text << ": " << error;
        EXPECT_EQ(action.op, c.op) << c.text;
        EXPECT_EQ(action.bytes, c.bytes) << c.text;
        EXPECT_EQ(action.ms, c.ms) << c.text;
        EXPECT_EQ(action.label, c.label) << c.text;
    }
    Action action;
    // A lone carriage return is what a blank line of a CRLF file leaves once the line feed is
    // taken off, so it has to count as empty.
    for (const char* empty : {"", "   \t", "# only a comment", "\r"})
        EXPECT_EQ(ParseLine(empty, &keys, &action, &error), LineKind::Empty) << empty;
}

TEST(SimScript, AnswerLinesSetTheHandshakeOptions) {
    // Only "answer late" carries a time; the other forms are expected to leave lateMs at 300.
    const std::vector<std::pair<const char*, irmansim::Options>> cases = {
        {"answer ok", {Handshake::Ok, 300}},
        {"answer none", {Handshake::NoAnswer, 300}},
        {"answer wrong", {Handshake::WrongAnswer, 300}},
        {"answer one-byte", {Handshake::OneByte, 300}},
        {"answer late 40", {Handshake::Late, 40}},
    };
    for (const auto& [text, options] : cases) {
        Action action;
        std::string error;
        ASSERT_EQ(ParseLine(text, nullptr, &action, &error), LineKind::Action) << text << ": " << error;
        EXPECT_EQ(action.op, Op::Answer);
        EXPECT_EQ(action.answer.handshake, options.handshake) << text;
        EXPECT_EQ(action.answer.lateMs, options.lateMs) << text;
    }
}

TEST(SimScript, BytesLineIsBounded) {
    Action action;
    std::string error;
    // Two hex digits make one byte, so this line holds exactly the limit: 8192 digits for 4096
    // bytes. The "AA" added below makes one byte more, which is the first length refused.
    const std::string many = "bytes " + std::string(2 * irmansim::kMaxStrayBytes, 'A');
    EXPECT_EQ(ParseLine(many, nullptr, &action, &error), LineKind::Action);
    EXPECT_EQ(ParseLine(many + "AA", nullptr, &action, &error), LineKind::Error);
    EXPECT_NE(error.find("more than 4096 bytes"), std::string::npos) << error;
}

TEST(SimScript, KeyNamesTakeTheCodeTheReceiverBindsToThem) {
    TempDir dir;
    WriteFile(dir.File("keys"),
              "IRVK_STOP 0A0B0C0D 0E0F\n"
              "IRVK_PLAY 0A0B0C0D 0E0F\n"  // already bound to IRVK_STOP: not IRVK_PLAY's code
              "IRVK_PLAY 04030201 0605\n"  // the code that plays
              "IRVK_PLAY 11111111 1111\n"
              "IMAGINARY 21222324 2526\n"  // binds nothing but can still be sent
              "IRVK_MENU 31323334 ABCD3536\n"
              "IRVK_BACK 41 zz\n"
              "IRVK_HOME 51525354 5556\n");
    KeyCodes keys;
    std::string error;
    std::vector<std::string> warnings;
    // A bad line does not fail the load: the keys read before it stay usable and the trouble is
    // told in the warnings.
    ASSERT_TRUE(keys.Load(dir.File("keys"), &error, &warnings)) << error;
    auto bytesOf = [&](const char* name) {
        // A name that is not there becomes an empty vector, so the comparison fails with a message
        // instead of going through a null pointer.
        const auto* code = keys.Find(name);
        return code == nullptr ? std::vector<uint8_t>{} : std::vector<uint8_t>(code->bytes.begin(), code->bytes.end());
    };
    EXPECT_EQ(bytesOf("IRVK_STOP"), Hex({0x0D, 0x0C, 0x0B, 0x0A, 0x0F, 0x0E}));
    // The second IRVK_PLAY line wins: the first one's code belongs to IRVK_STOP, and the third
    // comes after a usable code was found.
    EXPECT_EQ(bytesOf("IRVK_PLAY"), Hex({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(bytesOf("IMAGINARY"), Hex({0x24, 0x23, 0x22, 0x21, 0x26, 0x25}));
    // Only the low 16 bits of the high half are kept: ABCD3536 gives 3536, sent as 36 35.
    EXPECT_EQ(bytesOf("IRVK_MENU"), Hex({0x34, 0x33, 0x32, 0x31, 0x36, 0x35}));
    EXPECT_EQ(keys.Find("IRVK_HOME"), nullptr);  // after the point where reading stopped
    // IRVK_STOP, IRVK_PLAY, IMAGINARY and IRVK_MENU; the three IRVK_PLAY lines count once.
    EXPECT_EQ(keys.Size(), 4u);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find(dir.File("keys") + ":7: reading stopped at IRVK_BACK"), std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[1].find(dir.File("keys") + ":6: IRVK_MENU: the high half is above FFFF"), std::string::npos)
        << warnings[1];

    EXPECT_FALSE(keys.Load(dir.File("missing"), &error, &warnings));
    EXPECT_NE(error.find(dir.File("missing")), std::string::npos) << error;
}

TEST(SimKeyFile, WarningsShowTheFilesControlBytesEscaped) {
    TempDir dir;
    WriteFile(dir.File("keys"), "I\x1b[2J 11223344 AABBCCDD\nIRVK_PLAY \x1b]0;x\x07 0\n");
    KeyCodes keys;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(keys.Load(dir.File("keys"), &error, &warnings)) << error;
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find(":2: reading stopped at IRVK_PLAY: low half (line 2): \"\\x1B]0;x\\x07\" is not"),
              std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[1].find(":1: I\\x1B[2J: the high half is above FFFF"), std::string::npos) << warnings[1];
    // The escaped text above could stand beside the raw bytes, so this makes sure that neither ESC
    // nor BEL is left in a warning.
    for (const std::string& w : warnings) EXPECT_EQ(w.find_first_of("\x1b\x07"), std::string::npos) << w;
}

}  // namespace

namespace {

std::string CheckScript(const std::string& text) {
    // Loaded at the first call and shared by the later ones. The lambda returns a value, so it can
    // use EXPECT_TRUE but not ASSERT_TRUE, which needs a void function.
    static const KeyCodes keys = [] {
        KeyCodes codes;
        std::string error;
        EXPECT_TRUE(codes.Load(TOVARRA_SAMPLE_KEYS, &error, nullptr)) << error;
        return codes;
    }();
    return simscriptcheck::Check(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &keys);
}

// The script reader's promises (also what its fuzz target checks) over the kept scripts in
// tests/fixtures/tools/sim_scripts/ and the inputs the fuzzer once found there.
TEST(SimScriptCheck, KeptScripts) {
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TOVARRA_SIM_SCRIPTS)) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(CheckScript(ReadFile(entry.path().string())), "") << entry.path();
        ++files;
    }
    // Without a lower bound, an empty directory would pass with nothing checked.
    EXPECT_GE(files, 5u);
}

TEST(SimScriptText, ProblemsNameTheirLinesAndTheGoodLinesAreKept) {
    std::vector<irmansim::ScriptLine> steps;
    std::vector<irmansim::ScriptProblem> problems;
    EXPECT_FALSE(
        irmansim::ReadScriptText("wait 1\r\n\nfrobnicate\x01\nIRVK_PLAY\n010203040506", nullptr, &steps, &problems));
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0].line, 3u);
    // The control byte 0x01 after the word is shown as a question mark.
    EXPECT_EQ(problems[0].message,
              "unknown command \"frobnicate?\" (wait, code, key, hold, bytes, hangup, answer, handshake, or a code "
              "in hex)");
    EXPECT_EQ(problems[1].line, 4u);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].line, 1u);
    EXPECT_EQ(steps[1].line, 5u);  // a last line without its line feed
    EXPECT_EQ(steps[1].action.bytes, Hex({1, 2, 3, 4, 5, 6}));
}

}  // namespace
