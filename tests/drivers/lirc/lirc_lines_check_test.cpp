// The line reader against a plain reading of the whole stream (also what its fuzz target checks),
// over lircd's own replies and broadcasts and the inputs the fuzzer found, kept in
// tests/fixtures/drivers/lirc/streams/, and streams made for the corners.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/fuzz/lirc_lines_check.h"
#include "tests/support/temp_env.h"

namespace {

std::string CheckStream(const std::string& stream) {
    return lirclinescheck::Check(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
}

TEST(LircLinesCheck, RealStreamsAndKeptFuzzInputs) {
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TOVARRA_LIRC_STREAMS)) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(CheckStream(ReadFile(entry.path().string())), "") << entry.path();
        ++files;
    }
    EXPECT_GT(files, 10u);
}

TEST(LircLinesCheck, Corners) {
    const std::string press = "0000000000000001 00 KEY_1 r";
    const std::string longest = press + " " + std::string(lirc::kMaxLine - press.size() - 1, 'r');
    const std::string count58 = "BEGIN\nLIST\nSUCCESS\nDATA\n58\n";
    std::string lines58;
    for (int i = 0; i < 58; ++i) lines58 += "d\r\n";
    const std::string streams[] = {
        "",
        "\n",
        "\r\n",
        "\r",
        "\r\r\n",
        longest + "\r\n",                                                  // the longest line, ended by CR LF
        longest + "r\r\n",                                                 // one byte longer
        longest.substr(0, lirc::kMaxLine - 1) + "\rr\n",                   // a long line cut just after a CR
        longest + "\r",                                                    // no line yet
        "BEGIN\n\nERROR\nDATA\n1\nbad send packet\nEND\n" + press + "\n",  // lircd's answer to an empty line
        "BEGIN\n\n" + press + "\n",
        "BEGIN\nBEGIN\nSIGHUP\nEND\n",
        "BEGIN\nLIST\nSUCCESS\nDATA\n0\nEND\n",
        "BEGIN\nLIST\nSUCCESS\nDATA\n00\n\nEND\n",
        count58 + lines58 + "END\n" + press + "\n",  // the most lines, with CR LF
        count58 + lines58 + "END\r\n" + press + "\n",
        "BEGIN\nLIST\nSUCCESS\nDATA\n1\n" + std::string(lirc::kMaxBlockBytes - 31, 'd') + "\nEND\n",  // the most bytes
        "BEGIN\nLIST\nSUCCESS\nDATA\n1\n" + std::string(lirc::kMaxBlockBytes - 30, 'd') + "\nEND\n",  // one more
        "0x 00 K r\n0x0 0x0 K r\n0X1 0Xff K r\n00000000000000001 0 K r\n1 000000001 K r\n",
        std::string("\x02\x00\x00", 3) + press + "\n",  // pieces that are all empty: fed whole
        std::string("\x07\x01\x02\x03\x00\x05\xff\x10", 8) + "BEGIN\nSIGHUP\nEND\n" + press + "\r\n",
        std::string("\x05\x01", 2),  // sizes but no stream
    };
    for (const std::string& stream : streams) EXPECT_EQ(CheckStream(stream), "") << stream.substr(0, 60);
}

}  // namespace
