// The LIRC line protocol: press lines, replies and broadcasts, bad and overlong lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/lirc/lirc_protocol.h"

namespace {

struct Fed {
    std::vector<lirc::ButtonPress> presses;
    // How many lines the reader counted as bad, taken from the reader itself once the whole stream
    // is in.
    uint32_t bad = 0;
};

// Feeds `stream` in pieces of `piece` bytes.
Fed FeedAll(lirc::LineReader& reader, const std::string& stream, size_t piece = 1 << 20) {
    Fed fed;
    // The last piece may be shorter: 10 bytes in pieces of 7 go in as 7, then 3. `piece` must be
    // above zero, or the loop would never advance. The default of 1 << 20 is larger than the
    // streams fed with it here, so those go in with one call.
    for (size_t at = 0; at < stream.size(); at += piece) {
        const size_t n = std::min(piece, stream.size() - at);
        reader.Feed(reinterpret_cast<const uint8_t*>(stream.data() + at), n,
                    [&](const lirc::ButtonPress& p) { fed.presses.push_back(p); });
    }
    // The reader belongs to the caller and is not reset here, so a part line or an open block left
    // by one call carries over into the next, while `presses` holds only what this call brought.
    fed.bad = reader.BadLines();
    return fed;
}

}  // namespace

// A press line is exactly four fields separated by runs of spaces or tabs. Code and repeat count
// are both hexadecimal, in either case and with or without 0x: "0a" is a count of 10, and "12" is
// the code 0x12. The code must fit 64 bits and the count 32, so the nine digits of 100000000 are
// refused.
TEST(LircProtocol, PressLines) {
    struct Case {
        const char* line;
        bool press;
        uint64_t code;
        uint32_t repeat;
    };
    const Case cases[] = {
        {"ffff123456789abc 00 KEY_PLAY remote", true, 0xffff123456789abcull, 0},
        {"0000000000f40bf0 0a KEY_VOLUMEUP Sony_RM-U305", true, 0xf40bf0, 10},
        {"FFFFFFFFFFFFFFFF ff KEY_STOP r", true, 0xffffffffffffffffull, 255},
        {"0x1F 0x01 KEY_1 r", true, 0x1f, 1},
        {"1\t0\tKEY_1\tr", true, 1, 0},
        {"  12   00  KEY_1  r  ", true, 0x12, 0},
        {"ffffffff 7fffffff KEY_1 r", true, 0xffffffff, 0x7fffffff},
        {"1ffff123456789abc 00 KEY_PLAY remote", false, 0, 0},  // 17 digits
        {"ffff123456789abc 100000000 KEY_PLAY remote", false, 0, 0},
        {"xyz 00 KEY_PLAY remote", false, 0, 0},
        {"12 0g KEY_PLAY remote", false, 0, 0},
        {"0x 00 KEY_PLAY remote", false, 0, 0},
        {"-12 00 KEY_PLAY remote", false, 0, 0},
        {"12 00 KEY_PLAY", false, 0, 0},
        {"12 00 KEY_PLAY remote extra", false, 0, 0},
        {"12", false, 0, 0},
        {"SIGHUP", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        lirc::ButtonPress press;
        ASSERT_EQ(lirc::ParsePressLine(c.line, &press), c.press);
        // Only the refusal matters for these lines; what `press` holds afterwards is not tested.
        if (!c.press) continue;
        EXPECT_EQ(press.code, c.code);
        EXPECT_EQ(press.repeat, c.repeat);
    }
}

TEST(LircProtocol, LinesSplitAnywhereAndCrLfEndingsAreRead) {
    const std::string stream = "0000000000000001 00 KEY_1 r\n0000000000000002 01 KEY_2 r\r\n\n3 0 KEY_3 r\n";
    // The second line's CR is at offset 55 and its LF at 56, so pieces of 1, 2 and 7 bytes all
    // part the two, while the last size gives the whole stream in one call. The result must not
    // depend on where the cuts fall.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, stream.size()}) {
        SCOPED_TRACE(piece);
        lirc::LineReader reader;
        const Fed fed = FeedAll(reader, stream, piece);
        // An ASSERT, because the lines below index into the vector and would read past its end if
        // a press were missing.
        ASSERT_EQ(fed.presses.size(), 3u);
        EXPECT_EQ(fed.presses[0].code, 1u);
        EXPECT_EQ(fed.presses[1].code, 2u);
        EXPECT_EQ(fed.presses[1].repeat, 1u);
        EXPECT_EQ(fed.presses[2].code, 3u);
        EXPECT_EQ(fed.bad, 0u);  // the empty line is no bad line
    }
}

TEST(LircProtocol, RepliesAndBroadcastsAreSkippedWhole) {
    lirc::LineReader reader;
    // The count of 2 after DATA makes the next two lines data, so "2 00 KEY_2 r" must not come out
    // as a press although it has the form of one. Only codes 1 and 3 stand outside a block. The
    // last END closes its block with CR LF.
    const Fed fed = FeedAll(reader,
                            "BEGIN\nSIGHUP\nEND\n"
                            "1 00 KEY_1 r\n"
                            "BEGIN\nLIST remote\nSUCCESS\nDATA\n2\n0000000000000002 KEY_2\n2 00 KEY_2 r\nEND\r\n"
                            "3 00 KEY_3 r\n");
    ASSERT_EQ(fed.presses.size(), 2u);
    EXPECT_EQ(fed.presses[0].code, 1u);
    EXPECT_EQ(fed.presses[1].code, 3u);
    EXPECT_EQ(fed.bad, 0u);
}

TEST(LircProtocol, BadAndOverlongLinesAreDroppedAndCounted) {
    lirc::LineReader reader;
    // A well-formed press but for its length: the 11 bytes before the padding put it 11 over the
    // limit. The good lines after it and after the flood show that reading resumes at the next
    // line break.
    const std::string longLine = "1 00 KEY_1 " + std::string(lirc::kMaxLine, 'r') + "\n";
    const Fed fed =
        FeedAll(reader, "garbage\n" + longLine + "2 00 KEY_2 r\nEND\n" + std::string(100000, 'x') + "\n3 00 KEY_3 r\n");
    ASSERT_EQ(fed.presses.size(), 2u);
    EXPECT_EQ(fed.presses[0].code, 2u);
    EXPECT_EQ(fed.presses[1].code, 3u);
    EXPECT_EQ(fed.bad, 4u);  // garbage, the long line, a stray END, the flood
    // A line of exactly the longest length is still read.
    lirc::LineReader exact;
    std::string fits = "4 00 KEY_4 ";
    // Pads the line to kMaxLine bytes in all, not counting the line break.
    fits += std::string(lirc::kMaxLine - fits.size(), 'r');
    EXPECT_EQ(FeedAll(exact, fits + "\n").presses.size(), 1u);
    // Ended by CR LF too: the CR is the line break's.
    for (size_t piece : {size_t{1}, fits.size()}) {
        lirc::LineReader crlf;
        // Before its LF the first line has kMaxLine + 1 bytes, the CR among them, so the reader
        // cannot refuse it on length until it knows what follows the CR. With pieces of
        // fits.size() the first piece ends just before that CR.
        const Fed fed = FeedAll(crlf, fits + "\r\n" + fits + "r\r\n", piece);
        EXPECT_EQ(fed.presses.size(), 1u) << piece;
        EXPECT_EQ(fed.bad, 1u) << piece;  // the line one byte longer
    }
}

TEST(LircProtocol, ResetForgetsAPartLineAndAnOpenBlock) {
    lirc::LineReader reader;
    // Leaves two things open at once: a block without its END and a line without its line break.
    // Were either kept, the next line would not be read as a press; the part line alone would turn
    // it into "1 00 KEY_12 00 KEY_2 r", which has too many fields.
    FeedAll(reader, "BEGIN\nSIGHUP\n1 00 KEY_1");
    reader.Reset();
    const Fed fed = FeedAll(reader, "2 00 KEY_2 r\n");
    ASSERT_EQ(fed.presses.size(), 1u);
    EXPECT_EQ(fed.presses[0].code, 2u);
}

TEST(LircProtocol, EachLineIsToldWithWhatBecameOfIt) {
    lirc::LineReader reader;
    std::vector<std::pair<std::string, lirc::LineVerdict>> told;
    size_t presses = 0;
    const std::string stream =
        "1 00 KEY_1 r\r\nBEGIN\nSIGHUP\nEND\n\ngarbage\n" + std::string(lirc::kMaxLine + 10, 'x') + "\n2 00 KEY_2 r\n";
    // In pieces of 3 bytes: a line is told whole, once it has ended.
    for (size_t at = 0; at < stream.size(); at += 3)
        reader.Feed(
            reinterpret_cast<const uint8_t*>(stream.data() + at), std::min<size_t>(3, stream.size() - at),
            [&](std::string_view line, lirc::LineVerdict verdict) { told.emplace_back(std::string(line), verdict); },
            [&](const lirc::ButtonPress&) { ++presses; });
    using V = lirc::LineVerdict;
    // Lines are told without their line break, CR included. Those of a block and the empty line
    // are told as skipped, so nothing goes unreported. The overlong line is told once, cut to its
    // first kMaxLine bytes; the 10 beyond are not passed on.
    const std::vector<std::pair<std::string, lirc::LineVerdict>> expected = {
        {"1 00 KEY_1 r", V::Press},
        {"BEGIN", V::Skipped},
        {"SIGHUP", V::Skipped},
        {"END", V::Skipped},
        {"", V::Skipped},
        {"garbage", V::Bad},
        {std::string(lirc::kMaxLine, 'x'), V::Bad},
        {"2 00 KEY_2 r", V::Press},
    };
    EXPECT_EQ(told, expected);
    // A press is told twice, as a line with its verdict and as a parsed press, so this count
    // matches the two Press verdicts above.
    EXPECT_EQ(presses, 2u);
}

// A block is held back until it proves to be a reply or a broadcast. If it breaks the form or
// outgrows the bounds, each line held so far counts as bad, even an empty one, and the line that
// did not fit is read afresh, so it can be a press or open a new block.
TEST(LircProtocol, ABlockThatIsNoReplyIsDroppedAndCountedAndTheStreamReadOn) {
    using F = lirc::BlockFault;
    const std::string press = "1 00 KEY_1 r\n";
    const auto repeated = [](const std::string& line, size_t count) {
        std::string all;
        for (size_t i = 0; i < count; ++i) all += line;
        return all;
    };
    struct Case {
        const char* name;
        std::string stream;
        size_t presses;  // each a press of code 1
        // The lines of the dropped block plus any bad ones after it. For "BEGIN, SIGHUP, press,
        // END" that is the two held lines and the END left stray, so 3.
        uint32_t bad;
        // For each dropped block, how many lines were held and why it was dropped; empty when each
        // block was accepted.
        std::vector<std::pair<uint32_t, lirc::BlockFault>> drops;
    };
    const Case cases[] = {
        // Out of place: what follows is read as the stream's own lines.
        {"a BEGIN that nothing follows as a reply", "BEGIN\n" + repeated(press, 200), 200, 1, {{1, F::OutOfPlace}}},
        {"a press after the command", "BEGIN\nSIGHUP\n" + press + "END\n", 1, 3, {{2, F::OutOfPlace}}},
        {"a press in place of SUCCESS or ERROR", "BEGIN\nVERSION\nSUCCESS\n" + press, 1, 3, {{3, F::OutOfPlace}}},
        {"no count after DATA", "BEGIN\nLIST\nSUCCESS\nDATA\n" + press, 1, 4, {{4, F::OutOfPlace}}},
        {"a line after the data but END", "BEGIN\nLIST\nSUCCESS\nDATA\n1\ndata\n" + press, 1, 6, {{6, F::OutOfPlace}}},
        {"BEGIN again where the command goes", "BEGIN\nBEGIN\nSIGHUP\nEND\n" + press, 1, 1, {{1, F::OutOfPlace}}},
        // Too long: 64 lines held, the 65th and the rest read as the stream's.
        {"more lines than a reply has",
         "BEGIN\nLIST\nSUCCESS\nDATA\n70\n" + repeated("data\n", 70) + "END\n" + press,
         1,
         64 + 11 + 1,
         {{64, F::TooLong}}},
        {"more bytes than a reply has",
         "BEGIN\nLIST\nSUCCESS\nDATA\n20\n" + repeated(std::string(1000, 'd') + "\n", 20) + "END\n" + press,
         1,
         21 + 4 + 1,
         {{21, F::TooLong}}},
        {"a count that never ends",
         "BEGIN\nLIST\nSUCCESS\nDATA\n999999999\n" + repeated(press, 100),
         100 - 59,
         64,
         {{64, F::TooLong}}},
        // Replies are still skipped whole, up to the bounds.
        {"a reply of exactly the most lines",
         "BEGIN\nLIST\nSUCCESS\nDATA\n58\n" + repeated(press, 58) + "END\n" + press,
         1,
         0,
         {}},
        {"an error reply", "BEGIN\nSEND_ONCE r k\nERROR\nDATA\n1\nunknown remote: \"r\"\nEND\n" + press, 1, 0, {}},
        {"a reply without data", "BEGIN\nSEND_STOP r k\nSUCCESS\nEND\n" + press, 1, 0, {}},
        {"lircd's answer to an empty line", "BEGIN\n\nERROR\nDATA\n1\nbad send packet\nEND\n" + press, 1, 0, {}},
        {"an empty command, then a press", "BEGIN\n\n" + press, 1, 2, {{2, F::OutOfPlace}}},
        {"a long data line", "BEGIN\nLIST\nSUCCESS\nDATA\n1\n" + std::string(3000, 'd') + "\nEND\n" + press, 1, 0, {}},
        {"END among the data", "BEGIN\nLIST\nSUCCESS\nDATA\n3\nEND\n" + press, 1, 0, {}},
    };
    for (const Case& c : cases) {
        // Seven bytes cut lines and blocks at odd places; the whole stream at once makes the
        // reader drop a block and read on within a single call. Both must give the same presses,
        // bad lines and drops.
        for (size_t piece : {size_t{7}, c.stream.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", in pieces of " + std::to_string(piece));
            lirc::LineReader reader;
            size_t presses = 0;
            std::vector<std::pair<uint32_t, lirc::BlockFault>> drops;
            // Calls Feed directly because FeedAll passes on presses only, and the drops are needed
            // here too.
            for (size_t at = 0; at < c.stream.size(); at += piece)
                reader.Feed(
                    reinterpret_cast<const uint8_t*>(c.stream.data() + at), std::min(piece, c.stream.size() - at),
                    [](std::string_view, lirc::LineVerdict) {},
                    [&](const lirc::ButtonPress& p) {
                        EXPECT_EQ(p.code, 1u);
                        ++presses;
                    },
                    [&](uint32_t lines, lirc::BlockFault fault) { drops.emplace_back(lines, fault); });
            EXPECT_EQ(presses, c.presses);
            EXPECT_EQ(reader.BadLines(), c.bad);
            EXPECT_EQ(drops, c.drops);
        }
    }
}
