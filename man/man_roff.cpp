// Turns a man page written in a small Markdown subset (man/*.md) into roff for man(1):
//   man_roff INPUT OUTPUT VERSION
// The subset:
//   # name(1) -- summary          first line: the title and the NAME section
//   ## HEADING                    a section (.SH);  ### Heading: a subsection (.SS)
//   text lines                    paragraphs, separated by blank lines
//   - item                        a bullet item; lines indented by two spaces continue it
//   term                          a tagged paragraph (.TP): a line followed by one that begins
//   : description                 with ": "; indented lines continue the description
//   ```  ...  ```                 a verbatim block
//   `code`, **bold**  *italic*    inline; @VERSION@ stands for VERSION
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Characters roff would take for its own: the escape character, and '-' (a hyphen in roff, a
// minus in options and paths that are copied from the page).
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    return out;
}

// A line of roff never begins with '.' or '\'' unless it is a request.
std::string Line(const std::string& text) {
    return (!text.empty() && (text[0] == '.' || text[0] == '\'')) ? "\\&" + text : text;
}

std::string Inline(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '`') {
            const size_t end = text.find('`', i + 1);
            if (end != std::string::npos) {
                out += "\\fB" + Escaped(text.substr(i + 1, end - i - 1)) + "\\fR";
                i = end + 1;
                continue;
            }
        } else if (StartsWith(text.substr(i), "**")) {
            const size_t end = text.find("**", i + 2);
            if (end != std::string::npos) {
                out += "\\fB" + Inline(text.substr(i + 2, end - i - 2)) + "\\fR";
                i = end + 2;
                continue;
            }
        } else if (text[i] == '*' && i + 1 < text.size() && text[i + 1] != ' ') {
            const size_t end = text.find('*', i + 1);
            if (end != std::string::npos) {
                out += "\\fI" + Inline(text.substr(i + 1, end - i - 1)) + "\\fR";
                i = end + 1;
                continue;
            }
        }
        out += Escaped(std::string(1, text[i]));
        ++i;
    }
    return out;
}

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool Convert(std::vector<std::string> lines, const std::string& version, std::string* roff, std::string* error) {
    if (lines.empty() || !StartsWith(lines[0], "# ")) {
        *error = "line 1: the title line \"# name(1) -- summary\" is missing";
        return false;
    }
    const std::string title = lines[0].substr(2);
    const size_t open = title.find('('), close = title.find(')'), dash = title.find(" -- ");
    if (open == std::string::npos || close == std::string::npos || dash == std::string::npos || close < open) {
        *error = "line 1: the title is not \"name(section) -- summary\"";
        return false;
    }
    const std::string name = title.substr(0, open), section = title.substr(open + 1, close - open - 1);
    std::ostringstream out;
    out << ".\\\" Made from its Markdown source by man_roff; edit that instead.\n";
    // The manual's volume, as man(1) heads it: section 1 for programs, 5 for file formats.
    const char* volume = section == "5" ? "File Formats" : "User Commands";
    out << ".TH \"" << Upper(name) << "\" \"" << section << "\" \"\" \"Tovarra " << version << "\" \"" << volume
        << "\"\n";
    out << ".nh\n.ad l\n";  // no hyphenated option names, no stretched lines
    out << ".SH NAME\n" << Escaped(name) << " \\- " << Inline(title.substr(dash + 4)) << "\n";

    for (std::string& line : lines) line = Replaced(line, "@VERSION@", version);
    bool verbatim = false, paragraph = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (StartsWith(line, "```")) {
            out << (verbatim ? ".fi\n.RE\n" : ".PP\n.RS 4\n.nf\n");
            verbatim = !verbatim;
            paragraph = false;
            continue;
        }
        if (verbatim) {
            out << Line(Escaped(line)) << "\n";
            continue;
        }
        if (line.empty()) {
            paragraph = false;
        } else if (StartsWith(line, "### ")) {
            out << ".SS \"" << Inline(line.substr(4)) << "\"\n";
            paragraph = false;
        } else if (StartsWith(line, "## ")) {
            out << ".SH \"" << Upper(line.substr(3)) << "\"\n";
            paragraph = false;
        } else if (StartsWith(line, "- ")) {
            out << ".IP \\(bu 2\n" << Line(Inline(line.substr(2))) << "\n";
            paragraph = true;
        } else if (i + 1 < lines.size() && StartsWith(lines[i + 1], ": ")) {
            out << ".TP\n" << Line(Inline(line)) << "\n" << Line(Inline(lines[i + 1].substr(2))) << "\n";
            ++i;
            paragraph = true;
        } else if (StartsWith(line, "  ") && paragraph) {
            out << Line(Inline(line.substr(line.find_first_not_of(' ')))) << "\n";
        } else {
            if (!paragraph) out << ".PP\n";
            out << Line(Inline(line.substr(line.find_first_not_of(' ')))) << "\n";
            paragraph = true;
        }
    }
    if (verbatim) {
        *error = "a verbatim block (```) is not closed";
        return false;
    }
    *roff = out.str();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: man_roff INPUT OUTPUT VERSION\n";
        return 2;
    }
    std::ifstream input(argv[1]);
    if (!input) {
        std::cerr << "man_roff: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(input, line);) lines.push_back(line);
    std::string roff, error;
    if (!Convert(lines, argv[3], &roff, &error)) {
        std::cerr << "man_roff: " << argv[1] << ", " << error << "\n";
        return 1;
    }
    // Written beside and renamed, so a failed run leaves no half page for the build to take.
    const std::string temporary = std::string(argv[2]) + ".tmp";
    std::ofstream output(temporary, std::ios::binary | std::ios::trunc);
    output << roff;
    output.close();
    if (!output || std::rename(temporary.c_str(), argv[2]) != 0) {
        std::cerr << "man_roff: cannot write " << argv[2] << "\n";
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
