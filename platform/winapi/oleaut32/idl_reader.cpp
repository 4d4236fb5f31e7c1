// A small reader of interface descriptions: attribute lists in brackets and the declaration
// each one introduces (library, interface, coclass). Everything else is passed over.
#include "platform/winapi/oleaut32/idl_reader.h"

#include <cctype>
#include <map>

#include "platform/winapi/ole32/guid_text.h"

namespace platform {
namespace {

class Reader {
public:
    Reader(const std::string& text, std::string* error) : m_s(text), m_error(error) {}

    bool Read(IdlLibrary* library) {
        bool sawLibrary = false;
        while (SkipSpace()) {
            const char c = m_s[m_i];
            if (c == '"') {
                if (!SkipString()) return false;
                continue;
            }
            if (c != '[') {
                if (IsIdent(c))
                    ReadIdent();
                else
                    ++m_i;
                continue;
            }
            const unsigned line = m_line;
            std::map<std::string, std::string> attrs;
            if (!ReadAttributes(&attrs)) return false;
            if (!SkipSpace() || !IsIdent(m_s[m_i])) continue;
            const std::string kind = ReadIdent();
            if (kind != "library" && kind != "interface" && kind != "coclass" && kind != "dispinterface") continue;
            if (!SkipSpace() || !IsIdent(m_s[m_i])) return Fail(m_line, "expected a name after " + kind);
            const std::string name = ReadIdent();
            GUID uuid{};
            auto it = attrs.find("uuid");
            const bool hasUuid = it != attrs.end();
            if (hasUuid && !ParseGuidText("{" + it->second + "}", &uuid))
                return Fail(line, "malformed uuid(" + it->second + ") of " + name);
            const std::string help = attrs.count("helpstring") ? attrs["helpstring"] : std::string();
            if (kind == "library") {
                if (!hasUuid) return Fail(line, "the library " + name + " has no uuid");
                library->name = name;
                library->libid = uuid;
                library->helpString = help;
                if (attrs.count("version") && !ParseVersion(attrs["version"], library, line)) return false;
                if (attrs.count("lcid")) library->lcid = static_cast<unsigned>(std::stoul(attrs["lcid"], nullptr, 0));
                sawLibrary = true;
            } else if (kind == "coclass") {
                library->coclasses.push_back(name);
            } else if (hasUuid) {
                library->interfaces.push_back(IdlInterface{name, uuid, help});
            }
        }
        if (!sawLibrary) return Fail(m_line, "no library declaration");
        return true;
    }

private:
    static bool IsIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

    bool Fail(unsigned line, const std::string& message) {
        *m_error = "line " + std::to_string(line) + ": " + message;
        return false;
    }

    void Advance() {
        if (m_s[m_i] == '\n') ++m_line;
        ++m_i;
    }

    // Skips white space and comments; false at the end of the text.
    bool SkipSpace() {
        while (m_i < m_s.size()) {
            if (std::isspace(static_cast<unsigned char>(m_s[m_i]))) {
                Advance();
            } else if (m_s.compare(m_i, 2, "//") == 0) {
                while (m_i < m_s.size() && m_s[m_i] != '\n') ++m_i;
            } else if (m_s.compare(m_i, 2, "/*") == 0) {
                while (m_i < m_s.size() && m_s.compare(m_i, 2, "*/") != 0) Advance();
                m_i += 2;
            } else {
                return true;
            }
        }
        return false;
    }

    bool SkipString(std::string* out = nullptr) {
        const unsigned line = m_line;
        ++m_i;
        while (m_i < m_s.size() && m_s[m_i] != '"') {
            if (m_s[m_i] == '\\' && m_i + 1 < m_s.size()) Advance();
            if (out != nullptr) out->push_back(m_s[m_i]);
            Advance();
        }
        if (m_i >= m_s.size()) return Fail(line, "string without its closing quote");
        ++m_i;
        return true;
    }

    std::string ReadIdent() {
        std::string word;
        while (m_i < m_s.size() && IsIdent(m_s[m_i])) word.push_back(m_s[m_i++]);
        return word;
    }

    // [name, name(argument), ...]: arguments are kept as written, strings without their quotes.
    bool ReadAttributes(std::map<std::string, std::string>* attrs) {
        const unsigned line = m_line;
        ++m_i;
        while (SkipSpace()) {
            if (m_s[m_i] == ']') {
                ++m_i;
                return true;
            }
            if (m_s[m_i] == ',') {
                ++m_i;
                continue;
            }
            if (!IsIdent(m_s[m_i]))
                return Fail(m_line, std::string("unexpected '") + m_s[m_i] + "' in an attribute list");
            const std::string name = ReadIdent();
            std::string argument;
            if (SkipSpace() && m_s[m_i] == '(') {
                ++m_i;
                int depth = 1;
                while (SkipSpace()) {
                    if (m_s[m_i] == '"') {
                        if (!SkipString(&argument)) return false;
                        continue;
                    }
                    if (m_s[m_i] == '(') ++depth;
                    if (m_s[m_i] == ')' && --depth == 0) break;
                    argument.push_back(m_s[m_i]);
                    Advance();
                }
                if (m_i >= m_s.size()) return Fail(line, "attribute " + name + " without its closing ')'");
                ++m_i;
            }
            (*attrs)[name] = argument;
        }
        return Fail(line, "attribute list without its closing ']'");
    }

    bool ParseVersion(const std::string& text, IdlLibrary* library, unsigned line) {
        const size_t dot = text.find('.');
        try {
            library->majorVersion = static_cast<unsigned short>(std::stoul(text.substr(0, dot)));
            library->minorVersion =
                dot == std::string::npos ? 0 : static_cast<unsigned short>(std::stoul(text.substr(dot + 1)));
        } catch (const std::exception&) {
            return Fail(line, "malformed version(" + text + ")");
        }
        return true;
    }

    const std::string& m_s;
    std::string* m_error;
    size_t m_i = 0;
    unsigned m_line = 1;
};

}  // namespace

bool ReadIdl(const std::string& text, IdlLibrary* library, std::string* error) {
    *library = IdlLibrary();
    try {
        return Reader(text, error).Read(library);
    } catch (const std::exception&) {
        *error = "malformed interface description";
        return false;
    }
}

}  // namespace platform
