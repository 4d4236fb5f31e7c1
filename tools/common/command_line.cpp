// Sorting the arguments of a tool's command line.
#include "tools/common/command_line.h"

#include <utility>

namespace cmdline {

// Walks the argument list with one cursor, sorting each item by its form first and then by the
// tool's option table. Next resets the result before filling it, so nothing carries over from the
// previous argument. The cursor and the end-of-options flag persist between calls.
CommandLine::CommandLine(std::vector<std::string> args, std::vector<OptionSpec> options, bool doubleDashEndsOptions)
    : m_args(std::move(args)), m_options(std::move(options)), m_doubleDashEndsOptions(doubleDashEndsOptions) {}

bool CommandLine::Next(Argument* out) {
    *out = Argument();
    if (m_next >= m_args.size()) return false;
    const std::string& a = m_args[m_next++];
    if (m_optionsEnded || a.size() < 2 || a[0] != '-') {
        out->kind = Argument::Kind::Operand;
        out->text = a;
        return true;
    }
    if (a == "--" && m_doubleDashEndsOptions) {
        m_optionsEnded = true;
        // Recurses once at most: with the flag set, the next item is an operand, even a second
        // "--".
        return Next(out);
    }
    if (a == "-h" || a == "--help") {
        out->kind = Argument::Kind::Help;
        out->text = a;
        return true;
    }
    out->text = a;
    const size_t eq = a.find('=');
    // Splits at the first '=', so "--port=a=b" gives "--port" and "a=b"; "-p=a" is looked up
    // whole.
    if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
        out->text = a.substr(0, eq);
        out->value = a.substr(eq + 1);
        out->inlineValue = true;
    }
    const OptionSpec* spec = nullptr;
    for (const auto& o : m_options)
        if (out->text == o.name) spec = &o;
    if (spec == nullptr) {
        out->kind = Argument::Kind::UnknownOption;
    } else if (spec->takesValue && !out->inlineValue) {
        if (m_next >= m_args.size()) {
            out->kind = Argument::Kind::MissingValue;
        } else {
            out->kind = Argument::Kind::Option;
            out->value = m_args[m_next++];
        }
    } else if (!spec->takesValue && out->inlineValue) {
        out->kind = Argument::Kind::UnexpectedValue;
    } else {
        out->kind = Argument::Kind::Option;
    }
    return true;
}

}  // namespace cmdline
