// The tools' one command-line parser: how it sorts arguments, with and without "--" ending the
// options (the host's and the simulator's conventions).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/common/command_line.h"

namespace {

using cmdline::Argument;
using Kind = Argument::Kind;

// Each argument sorted, as "kind text[=value]" with the kinds' first letters.
std::string Sorted(const std::vector<std::string>& args, bool doubleDashEndsOptions) {
    // The option table is fixed for all cases: --port takes a value and --raw does not.
    cmdline::CommandLine line(args, {{"--port", true}, {"--raw", false}}, doubleDashEndsOptions);
    std::string out;
    Argument a;
    while (line.Next(&a)) {
        // Indexed by the numeric value of Kind, so the names must stay in the enum's order.
        static const char* const kNames[] = {"option", "help", "operand", "unknown", "missing", "unexpected"};
        if (!out.empty()) out += ", ";
        out += std::string(kNames[static_cast<int>(a.kind)]) + " " + a.text;
        // "=" marks a value given inline and a space one taken from the next argument. An option
        // without a value therefore ends in a space, as in "option --raw ". Refused arguments show
        // a value only if it was inline.
        if (a.kind == Kind::Option || a.inlineValue) out += (a.inlineValue ? "=" : " ") + a.value;
    }
    return out;
}

TEST(CommandLine, SortsOptionsValuesHelpAndOperands) {
    struct Case {
        std::vector<std::string> args;
        bool doubleDashEnds;
        std::string sorted;
    };
    // A value is taken as it comes: in the second case --port swallows "--raw". A lone "-" and an
    // empty argument are operands, and help accepts no inline value.
    const Case cases[] = {
        {{"--port", "COM2", "--raw", "file"}, true, "option --port COM2, option --raw , operand file"},
        {{"--port=COM3", "--port", "--raw"}, true, "option --port=COM3, option --port --raw"},
        {{"-", "", "x"}, true, "operand -, operand , operand x"},
        {{"-h", "--help", "--help=x", "-h=x"}, true, "help -h, help --help, unknown --help=x, unknown -h=x"},
        {{"--raw=yes", "--speed=9600", "-x"}, true, "unexpected --raw=yes, unknown --speed=9600, unknown -x"},
        {{"--", "--raw", "-h"}, true, "operand --raw, operand -h"},
        {{"--", "--raw"}, false, "unknown --, option --raw "},
        {{"--port"}, true, "missing --port"},
    };
    for (const Case& c : cases) EXPECT_EQ(Sorted(c.args, c.doubleDashEnds), c.sorted) << c.args[0];
}

}  // namespace
