// The command lines of the tools, taken one argument at a time: options (--name, --name VALUE,
// --name=VALUE), -h/--help and operands. The parser only sorts the arguments; each tool words
// its own messages and applies its own rules.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace cmdline {

struct OptionSpec {
    const char* name;  // "--port"
    bool takesValue;
};

struct Argument {
    enum class Kind {
        Option,           // one of the tool's options, with its value when it takes one
        Help,             // exactly "-h" or "--help"
        Operand,          // anything not starting with '-', a lone "-", and all after "--"
        UnknownOption,    // an option the tool does not take
        MissingValue,     // an option that takes a value was the last argument
        UnexpectedValue,  // --name=VALUE for an option that takes no value
    };
    Kind kind = Kind::Operand;
    std::string text;          // the operand, or the option's name without "=VALUE"
    std::string value;         // the option's value (also the VALUE given to one that takes none)
    bool inlineValue = false;  // the value was given as --name=VALUE
};

class CommandLine {
public:
    // With doubleDashEndsOptions, "--" is dropped and every later argument is an operand;
    // without it, "--" is an unknown option like any other.
    CommandLine(std::vector<std::string> args, std::vector<OptionSpec> options, bool doubleDashEndsOptions);

    // The next argument, in order; false when none is left. An option that takes a value and
    // has no "=VALUE" takes the next argument as its value, whatever it looks like.
    bool Next(Argument* out);

private:
    std::vector<std::string> m_args;
    std::vector<OptionSpec> m_options;
    bool m_doubleDashEndsOptions;
    bool m_optionsEnded = false;
    size_t m_next = 0;
};

}  // namespace cmdline
