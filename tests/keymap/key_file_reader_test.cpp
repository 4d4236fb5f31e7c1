/*
 * Feeds key-file text to the reader and compares the events it raises, which EventLog turns into
 * one text line each, with an expected log. LogOfText reads from memory and LogOfStream from a
 * temporary file in chunks of a given size; LogOf does both and requires equal logs, so an
 * expectation passed through it holds for six readings of the text. The tests that call
 * ReadKeyFile add opening by name and the error text. In the logs a skip gives up one line, while
 * a stop is the last event of its file.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <random>
#include <sstream>
#include <string>

#include "keymap/key_file_reader.h"
#include "tests/keymap/event_log.h"
#include "tests/support/temp_env.h"

using namespace std::string_literals;

namespace {

// Each reading gets a fresh EventLog, because the log only appends and a reused one would still
// hold the events of the text before.
std::string LogOfText(const std::string& text) {
    EventLog log;
    keymap::ReadKeyText(text, log);
    return log.text;
}

// The same text read from a file, chunkSize bytes at a time.
std::string LogOfStream(const std::string& text, size_t chunkSize) {
    std::FILE* f = TemporaryFile();
    EXPECT_NE(f, nullptr);
    // EXPECT_NE only records the failure, and ASSERT_NE cannot be used in a function that returns
    // a value, so the null case has to leave here before the file is written to.
    if (f == nullptr) return {};
    std::fwrite(text.data(), 1, text.size(), f);
    // Returns to the start of the file, which a stream also needs between writing and reading.
    std::rewind(f);
    EventLog log;
    std::string error;
    // True means the stream could be read, not that its text was well formed: texts that end in a
    // stop event pass here as well. A number that cannot be read shows up only in the log.
    EXPECT_TRUE(keymap::ReadKeyStream(f, log, &error, chunkSize)) << error;
    std::fclose(f);
    return log.text;
}

// Reads the text whole and in small chunks; every way must report the same events.
std::string LogOf(const std::string& text) {
    const std::string whole = LogOfText(text);
    // Small chunks put the boundary inside names, numbers, the 0x prefix and CR LF pairs. With
    // chunk size 7, "IRVK_PLAY 1 2" arrives as "IRVK_PL" and "AY 1 2" and must still be one entry.
    for (size_t chunk : {1, 2, 3, 7, 64}) EXPECT_EQ(LogOfStream(text, chunk), whole) << "chunk size " << chunk;
    return whole;
}

// One spelling of a number and what it must read as. The value counts only when readable is true;
// the other rows hold 0 there.
struct NumberCase {
    const char* text;
    bool readable;
    uint32_t value;
};

// What std::istream >> std::hex makes of the text as an unsigned value of at most 32 bits.
bool StreamReads(const std::string& text, uint32_t* value) {
    std::istringstream in(text);
    // Wider than 32 bits, so that 123456789 is read in full and then refused by the range check
    // below. Twenty-four F digits do not fit even here, and the stream reports that as a failure.
    unsigned long long v = 0;
    in >> std::hex >> v;
    if (in.fail() || v > 0xFFFFFFFFull) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// Each row is checked twice: the table against std::istream, then the reader against the table. A
// wrong row therefore fails on the stream check and is not mistaken for a fault of the reader.
TEST(KeyFileReader, NumbersReadAsAStreamReadsUnsignedHex) {
    const NumberCase cases[] = {
        {"1a", true, 0x1A},
        {"1A", true, 0x1A},
        {"0x1A", true, 0x1A},
        {"0X1a", true, 0x1A},
        {"0001A", true, 0x1A},
        {"000000001", true, 1},
        {"123456789", false, 0},
        {"FFFFFFFF", true, 0xFFFFFFFF},
        {"100000000", false, 0},
        {"00000000000000FFFFFFFF", true, 0xFFFFFFFF},
        {"0", true, 0},
        {"00", true, 0},
        {"0x0", true, 0},
        {"0x", false, 0},
        {"0X", false, 0},
        {"0xg", false, 0},
        {"g1", false, 0},
        {"", false, 0},
        {"x1", false, 0},
        {"FFFFFFFFFFFFFFFFFFFFFFFF", false, 0},
        {"abcdef", true, 0xABCDEF},
        {"ABCDEF", true, 0xABCDEF},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(std::string("number \"") + c.text + "\"");
        uint32_t streamValue = 0;
        const bool streamReadable = StreamReads(c.text, &streamValue);
        EXPECT_EQ(streamReadable, c.readable);
        if (c.readable) {
            EXPECT_EQ(streamValue, c.value);
        }
        // As the high half, at the end of the file.
        const std::string log = LogOf(std::string("IRVK_PLAY 5 ") + c.text);
        // The log prints values without prefix or leading zeros, so "0001A" and "0x1A" both give
        // "5 1A".
        if (c.readable) {
            char expected[64];
            std::snprintf(expected, sizeof expected, "1: entry IRVK_PLAY 5 %X -> 200000\n", c.value);
            EXPECT_EQ(log, expected);
        } else {
            // rfind from position 0 tests only how the log begins. The rest of the reason differs
            // by row: the file ends, the text is not a number, or the value is too large.
            EXPECT_EQ(log.rfind("1: stop IRVK_PLAY: high half (line 1): ", 0), 0u) << log;
        }
    }
}

TEST(KeyFileReader, SignsAreNotNumbers) {
    // A raw code has no sign: "-1" must not turn into FFFFFFFF.
    EXPECT_EQ(LogOf("IRVK_PLAY -1 0\n"), "1: stop IRVK_PLAY: low half (line 1): \"-1\" is not a hexadecimal number\n");
    // Here the reader is stricter than a stream, which would take "+1" as 1.
    EXPECT_EQ(LogOf("IRVK_PLAY +1 0\n"), "1: stop IRVK_PLAY: low half (line 1): \"+1\" is not a hexadecimal number\n");
}

TEST(KeyFileReader, NumberEndsBeforeFirstNonDigit) {
    // "12,34": the low half is 12, the high half would begin at the comma.
    EXPECT_EQ(LogOf("IRVK_PLAY 12,34\nIRVK_STOP 1 2\n"),
              "1: stop IRVK_PLAY: high half (line 1): \",34\" is not a hexadecimal number\n");
    // The character after a number begins the next token: a word, or a key name.
    EXPECT_EQ(LogOf("IRVK_PLAY 1 2x rest IRVK_PAUSE 7 7\nIRVK_STOP 3 4"),
              "1: entry IRVK_PLAY 1 2 -> 200000\n1: skip x\n2: entry IRVK_STOP 3 4 -> 210000\n");
    EXPECT_EQ(LogOf("IRVK_PLAY 1 2IRVK_STOP 3 4"),
              "1: entry IRVK_PLAY 1 2 -> 200000\n1: entry IRVK_STOP 3 4 -> 210000\n");
    // 0x then a non-digit: the prefix was taken and no digit follows.
    EXPECT_EQ(LogOf("IRVK_PLAY 0xIRVK 1\n"),
              "1: stop IRVK_PLAY: low half (line 1): \"0xIRVK\" is not a hexadecimal number\n");
    // A second 0x is no prefix: 0 is read and "x5" begins the next token.
    EXPECT_EQ(LogOf("IRVK_PLAY 1 0x0x5\n"), "1: entry IRVK_PLAY 1 0 -> 200000\n1: skip x5\n");
    // An x counts as part of a prefix only straight after the first 0. Here it follows the second,
    // so the number is 00.
    EXPECT_EQ(LogOf("IRVK_PLAY 1 00x5\n"), "1: entry IRVK_PLAY 1 0 -> 200000\n1: skip x5\n");
}

struct TokenCase {
    const char* what;
    // A std::string, not a char pointer, because some rows contain NUL bytes; with the s suffix on
    // the literal, the text after the NUL is kept.
    std::string text;
    std::string log;
};

TEST(KeyFileReader, Tokenising) {
    // An event carries the line of its name, and a stop reason adds the line where the number was
    // looked for: "IRVK_PLAY 1" and a line feed give 1 and 2. Only a line feed advances the count;
    // a lone CR is plain whitespace.
    const TokenCase cases[] = {
        {"entry over three lines", "IRVK_PLAY\n1\n2\n", "1: entry IRVK_PLAY 1 2 -> 200000\n"},
        {"two entries on a line", "IRVK_PLAY 1 2 IRVK_STOP 3 4\n",
         "1: entry IRVK_PLAY 1 2 -> 200000\n1: entry IRVK_STOP 3 4 -> 210000\n"},
        {"entry then a word not beginning with I", "IRVK_PLAY 1 2 then IRVK_STOP 3 4\nIRVK_PAUSE 5 6\n",
         "1: entry IRVK_PLAY 1 2 -> 200000\n1: skip then\n2: entry IRVK_PAUSE 5 6 -> 220000\n"},
        {"entry then a word beginning with I", "IRVK_PLAY 1 2 Important 3 4 IRVK_STOP 5 6\n",
         "1: entry IRVK_PLAY 1 2 -> 200000\n1: entry Important 3 4 -> 0\n1: entry IRVK_STOP 5 6 -> 210000\n"},
        {"If in doubt, ask", "IRVK_PLAY 1 0\nIf in doubt, ask\nIRVK_STOP 2 0\n",
         "1: entry IRVK_PLAY 1 0 -> 200000\n2: stop If: low half (line 2): \"in\" is not a hexadecimal number\n"},
        {"comment line whose first word begins with I", "; note\nIn 1 2\nIRVK_STOP 3 4\n",
         "1: skip ;\n2: entry In 1 2 -> 0\n3: entry IRVK_STOP 3 4 -> 210000\n"},
        {"VK_ line", "VK_RETURN 11223344 5566\n", "1: skip VK_RETURN\n"},
        {"lower-case IRVK name", "irvk_play 1 2\nIRVK_STOP 3 4\n",
         "1: skip irvk_play\n2: entry IRVK_STOP 3 4 -> 210000\n"},
        {"unknown I-name consumes its numbers", "IRVK_NOPE 1 2 IRVK_STOP 3 4\n",
         "1: entry IRVK_NOPE 1 2 -> 0\n1: entry IRVK_STOP 3 4 -> 210000\n"},
        {"IRVK_UNKNOWN", "IRVK_UNKNOWN 1 2\n", "1: entry IRVK_UNKNOWN 1 2 -> 0\n"},
        {"no final line feed", "IRVK_PLAY 1 2", "1: entry IRVK_PLAY 1 2 -> 200000\n"},
        {"skipped line at the end without line feed", "IRVK_PLAY 1 2\nName",
         "1: entry IRVK_PLAY 1 2 -> 200000\n2: skip Name\n"},
        {"CR LF line ends", "; c\r\nIRVK_PLAY 1 2\r\nIRVK_STOP\r\n3\r\n4\r\nName x\r\nIRVK_PAUSE 5 6\r\n",
         "1: skip ;\n2: entry IRVK_PLAY 1 2 -> 200000\n3: entry IRVK_STOP 3 4 -> 210000\n6: skip Name\n"
         "7: entry IRVK_PAUSE 5 6 -> 220000\n"},
        {"every kind of whitespace", "\t IRVK_PLAY\v1\f2\r IRVK_STOP \n\n 3 4",
         "1: entry IRVK_PLAY 1 2 -> 200000\n1: entry IRVK_STOP 3 4 -> 210000\n"},
        {"empty file", "", ""},
        {"whitespace only", " \n\r\n\t\n", ""},
        {"no token begins with I", "Name x\n; y\nVK_A 1 2\n", "1: skip Name\n2: skip ;\n3: skip VK_A\n"},
        {"value above FFFFFFFF ends the reading", "IRVK_PLAY 1 2\nIRVK_STOP 123456789 0\nIRVK_PAUSE 3 4\n",
         "1: entry IRVK_PLAY 1 2 -> 200000\n2: stop IRVK_STOP: low half (line 2): 123456789 is above FFFFFFFF\n"},
        {"file ends inside an entry", "IRVK_PLAY 1\n",
         "1: stop IRVK_PLAY: high half (line 2): the file ends before it\n"},
        {"file ends after the name", "IRVK_PLAY", "1: stop IRVK_PLAY: low half (line 1): the file ends before it\n"},
        {"NUL inside a name", "IRVK_PLAY\0 1 2\nIRVK_STOP 3 4\n"s,
         "1: entry IRVK_PLAY\0 1 2 -> 0\n2: entry IRVK_STOP 3 4 -> 210000\n"s},
        {"NUL first on a line", "\0IRVK_PLAY 1 2\nIRVK_STOP 3 4\n"s,
         "1: skip \0IRVK_PLAY\n2: entry IRVK_STOP 3 4 -> 210000\n"s},
        {"NUL where a number should be", "IRVK_PLAY 1 \0 2\n"s,
         "1: stop IRVK_PLAY: high half (line 1): \"\0\" is not a hexadecimal number\n"s},
        {"bytes above 0x7F are not whitespace", "IRVK_PLAY\xA0 1 2\n", "1: entry IRVK_PLAY\xA0 1 2 -> 0\n"},
    };
    for (const TokenCase& c : cases) EXPECT_EQ(LogOf(c.text), c.log) << c.what;
}

TEST(KeyFileReader, WorkedExampleLines) {
    TempDir dir;
    EventLog log;
    std::string error;
    ASSERT_TRUE(keymap::ReadKeyFile(TOVARRA_KEYMAP_FIXTURES "/lounge.keys", log, &error)) << error;
    // IRVK_RECORD has the same raw code as IRVK_PLAY and is reported all the same: the reader does
    // not drop duplicates, and choosing the first is left to the key map.
    EXPECT_EQ(log.text,
              "1: skip Name\n"
              "2: skip ;\n"
              "3: entry IRVK_PLAY 78563412 BC9A -> 200000\n"
              "4: entry IRVK_STOP A0B0C0D F00F -> 210000\n"
              "5: entry IRVK_PAUSE 1F2E3D4C 0 -> 220000\n"
              "7: entry IRVK_RECORD 78563412 BC9A -> 230000\n"
              "8: skip VK_RETURN\n");
}

TEST(KeyFileReader, HugeTokensAreCutNotCopiedWhole) {
    const std::string huge(8 * 1024 * 1024, 'A');
    // One less than the limit, because the expected logs put the token's first character in front:
    // "I" or "A" plus this makes kMaxTokenCopy characters.
    const std::string cut(keymap::kMaxTokenCopy - 1, 'A');
    // A name of 8 MB: cut, matching nothing, its numbers still consumed.
    EXPECT_EQ(LogOfText("I" + huge + " 1 2\nIRVK_STOP 3 4\n"),
              "1: entry I" + cut + " 1 2 -> 0\n2: entry IRVK_STOP 3 4 -> 210000\n");
    // An 8 MB word that skips its line.
    EXPECT_EQ(LogOfText(huge + " IRVK_PLAY 1 2\nIRVK_STOP 3 4"),
              "1: skip A" + cut + "\n2: entry IRVK_STOP 3 4 -> 210000\n");
    // A number of 8 MB leading zeros is still 1; 8 MB of digits is too large.
    EXPECT_EQ(LogOfText("IRVK_PLAY " + std::string(huge.size(), '0') + "1 2"), "1: entry IRVK_PLAY 1 2 -> 200000\n");
    const std::string tooLarge = LogOfText("IRVK_PLAY " + std::string(huge.size(), 'F') + " 2");
    // The dots mean that something was left out: the next check has exactly 32 digits and shows
    // none.
    EXPECT_EQ(tooLarge, "1: stop IRVK_PLAY: low half (line 1): " + std::string(32, 'F') + "... is above FFFFFFFF\n");
    // A stop reason shows at most 32 characters of what could not be read.
    EXPECT_EQ(LogOfText("IRVK_PLAY " + std::string(32, 'F')),
              "1: stop IRVK_PLAY: low half (line 1): " + std::string(32, 'F') + " is above FFFFFFFF\n");
    EXPECT_EQ(
        LogOfText("IRVK_PLAY " + std::string(40, 'z') + " 1"),
        "1: stop IRVK_PLAY: low half (line 1): \"" + std::string(32, 'z') + "...\" is not a hexadecimal number\n");
    // The same from a file, in the normal chunk size.
    TempDir dir;
    WriteFile(dir.File("huge.keys"), "I" + huge + " 1 2\nIRVK_STOP 3 4\n");
    EventLog log;
    EXPECT_TRUE(keymap::ReadKeyFile(dir.File("huge.keys").c_str(), log));
    EXPECT_EQ(log.text, "1: entry I" + cut + " 1 2 -> 0\n2: entry IRVK_STOP 3 4 -> 210000\n");
}

TEST(KeyFileReader, BinaryGarbageReadsAliveAndAlike) {
    // The fixed seed yields the same texts on each run, so a failure can be repeated.
    std::mt19937 random(20261218);
    for (int round = 0; round < 20; ++round) {
        std::string text(4096 + round * 997, '\0');
        for (char& c : text) {
            // Many I, digits and whitespace, so entries and stops happen, among any bytes.
            const unsigned r = random() % 16;
            // Of 16 draws, 2 give I, 3 a digit or x, 3 whitespace and 8 an arbitrary byte.
            c = r < 2   ? 'I'
                : r < 5 ? "0123456789abcdefxX"[random() % 18]
                : r < 8 ? " \n\t\r"[random() % 4]
                        : static_cast<char>(random());
        }
        // The result is not needed: the check is the comparison inside LogOf, that the chunked
        // readings match the whole one.
        LogOf(text);
    }
}

TEST(KeyFileReader, FilesThatCannotBeRead) {
    TempDir dir;
    EventLog log;
    std::string error;
    EXPECT_FALSE(keymap::ReadKeyFile(dir.File("missing.keys").c_str(), log, &error));
    EXPECT_FALSE(error.empty());
    // Cleared so that the message from the missing file cannot satisfy the check for the
    // directory.
    error.clear();
    EXPECT_FALSE(keymap::ReadKeyFile(dir.Path().c_str(), log, &error));  // a directory
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(keymap::ReadKeyFile("", log, &error));
    EXPECT_FALSE(keymap::ReadKeyFile(nullptr, log, &error));
    // The four calls share one log, so this shows that none of them raised an event.
    EXPECT_EQ(log.text, "");
}

#ifndef _WIN32  // POSIX only: file modes, and /proc
TEST(KeyFileReader, UnreadableFile) {
    TempDir dir;
    EventLog log;
    std::string error;
    // Mode 0 keeps out the file's owner but not root, so the two cases need different files. One
    // fails on opening and the other on reading, and both must leave an error text and no events.
    if (geteuid() != 0) {
        WriteFile(dir.File("locked.keys"), "IRVK_PLAY 1 2\n");
        ASSERT_EQ(chmod(dir.File("locked.keys").c_str(), 0), 0);
        EXPECT_FALSE(keymap::ReadKeyFile(dir.File("locked.keys").c_str(), log, &error));
    } else {
        // Root reads any mode; this file opens but every read at its start fails.
        EXPECT_FALSE(keymap::ReadKeyFile("/proc/self/mem", log, &error));
    }
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(log.text, "");
}
#endif

}  // namespace
