// A small reader of interface descriptions: attribute lists in brackets and the declaration
// each one introduces (library, interface, coclass). Everything else is passed over.
#include "platform/posix/idl_reader.h"

#include <cctype>
#include <map>

#include "platform/posix/guid_text.h"

namespace platform {
namespace {

class Reader {
public:
    Reader(const std::string& text, std::string* error) : s_(text), error_(error) {}

    bool Read(IdlLibrary* library) {
        bool sawLibrary = false;
        while (SkipSpace()) {
            const char c = s_[i_];
            if (c == '"') {
                if (!SkipString()) return false;
                continue;
            }
            if (c != '[') {
                if (IsIdent(c)) ReadIdent();
                else ++i_;
                continue;
            }
            const unsigned line = line_;
            std::map<std::string, std::string> attrs;
            if (!ReadAttributes(&attrs)) return false;
            if (!SkipSpace() || !IsIdent(s_[i_])) continue;
            const std::string kind = ReadIdent();
            if (kind != "library" && kind != "interface" && kind != "coclass" && kind != "dispinterface") continue;
            if (!SkipSpace() || !IsIdent(s_[i_])) return Fail(line_, "expected a name after " + kind);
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
        if (!sawLibrary) return Fail(line_, "no library declaration");
        return true;
    }

private:
    static bool IsIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

    bool Fail(unsigned line, const std::string& message) {
        *error_ = "line " + std::to_string(line) + ": " + message;
        return false;
    }

    void Advance() {
        if (s_[i_] == '\n') ++line_;
        ++i_;
    }

    // Skips white space and comments; false at the end of the text.
    bool SkipSpace() {
        while (i_ < s_.size()) {
            if (std::isspace(static_cast<unsigned char>(s_[i_]))) {
                Advance();
            } else if (s_.compare(i_, 2, "//") == 0) {
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
            } else if (s_.compare(i_, 2, "/*") == 0) {
                while (i_ < s_.size() && s_.compare(i_, 2, "*/") != 0) Advance();
                i_ += 2;
            } else {
                return true;
            }
        }
        return false;
    }

    bool SkipString(std::string* out = nullptr) {
        const unsigned line = line_;
        ++i_;
        while (i_ < s_.size() && s_[i_] != '"') {
            if (s_[i_] == '\\' && i_ + 1 < s_.size()) Advance();
            if (out != nullptr) out->push_back(s_[i_]);
            Advance();
        }
        if (i_ >= s_.size()) return Fail(line, "string without its closing quote");
        ++i_;
        return true;
    }

    std::string ReadIdent() {
        std::string word;
        while (i_ < s_.size() && IsIdent(s_[i_])) word.push_back(s_[i_++]);
        return word;
    }

    // [name, name(argument), ...]: arguments are kept as written, strings without their quotes.
    bool ReadAttributes(std::map<std::string, std::string>* attrs) {
        const unsigned line = line_;
        ++i_;
        while (SkipSpace()) {
            if (s_[i_] == ']') {
                ++i_;
                return true;
            }
            if (s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (!IsIdent(s_[i_])) return Fail(line_, std::string("unexpected '") + s_[i_] + "' in an attribute list");
            const std::string name = ReadIdent();
            std::string argument;
            if (SkipSpace() && s_[i_] == '(') {
                ++i_;
                int depth = 1;
                while (SkipSpace()) {
                    if (s_[i_] == '"') {
                        if (!SkipString(&argument)) return false;
                        continue;
                    }
                    if (s_[i_] == '(') ++depth;
                    if (s_[i_] == ')' && --depth == 0) break;
                    argument.push_back(s_[i_]);
                    Advance();
                }
                if (i_ >= s_.size()) return Fail(line, "attribute " + name + " without its closing ')'");
                ++i_;
            }
            (*attrs)[name] = argument;
        }
        return Fail(line, "attribute list without its closing ']'");
    }

    bool ParseVersion(const std::string& text, IdlLibrary* library, unsigned line) {
        const size_t dot = text.find('.');
        try {
            library->majorVersion = static_cast<unsigned short>(std::stoul(text.substr(0, dot)));
            library->minorVersion = dot == std::string::npos ? 0 : static_cast<unsigned short>(std::stoul(text.substr(dot + 1)));
        } catch (const std::exception&) {
            return Fail(line, "malformed version(" + text + ")");
        }
        return true;
    }

    const std::string& s_;
    std::string* error_;
    size_t i_ = 0;
    unsigned line_ = 1;
};

}  // namespace

bool ReadIdl(const std::string& text, IdlLibrary* library, std::string* error) {
    *library = IdlLibrary();
    // Catches what stoul throws for a bad lcid, which carries no line number. On failure the
    // library may be partly filled.
    try {
        return Reader(text, error).Read(library);
    } catch (const std::exception&) {
        *error = "malformed interface description";
        return false;
    }
}

}  // namespace platform
