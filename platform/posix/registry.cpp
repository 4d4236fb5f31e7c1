// The registry stand-in: a tree of keys with default and named values under the standard roots,
// kept in one text file in the .reg export format (UTF-8). Every operation reads the file; every
// change is a read-modify-write under an exclusive flock on "<file>.lock", saved to a temporary
// file that is flushed and renamed over the old one. So concurrent writers in other processes
// lose nothing, and readers always see a whole file. A damaged file is reported (file and line,
// on stderr) and never overwritten.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/file_store.h"
#include "tovarra/wintypes.h"

namespace files = platform::files;

namespace {

// ---------------------------------------------------------------------------------------------
// The tree

struct Value {
    std::string name;  // empty: the default value
    DWORD type = REG_SZ;
    std::string data;  // REG_SZ and friends: the text without a terminator; REG_DWORD: 4 bytes
};

struct Key {
    std::string name;
    std::vector<Value> values;
    // Children are held by pointer, so a Key* stays good while its siblings are added; Parse and
    // Create rely on that. Values sit in their vector directly, so a Value* from FindValue is good
    // until that vector next changes.
    std::vector<std::unique_ptr<Key>> children;
};

// The limits of the Windows registry: key names of up to 255 characters, keys nested up to 512
// levels below a root. They also bound the recursion over the tree.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxDepth = 512;

// One index stands for the same root in kRootNames, kRootHandles and Tree::roots, so the two lists
// must keep the same order: 1 is HKEY_CURRENT_USER in both.
constexpr int kRootCount = 5;
const char* const kRootNames[kRootCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                             "HKEY_USERS", "HKEY_CURRENT_CONFIG"};
const HKEY kRootHandles[kRootCount] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
                                       HKEY_CURRENT_CONFIG};

// The roots are part of the tree itself, so they exist even in an empty registry, and Find with an
// empty path cannot return null.
struct Tree {
    Key roots[kRootCount];
};

// Folds A to Z without asking the locale. Other bytes pass unchanged, so UTF-8 sequences stay
// whole and non-ASCII letters compare by exact bytes.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Key and value names compare without regard to ASCII case, as on Windows.
bool SameName(const std::string& a, const std::string& b) {
    // Folding does not change the length, so names of different sizes cannot match, and the loop
    // may index both strings by the same i.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// A linear search that returns the first match. Create looks here before it adds, which is what
// keeps two children from having names that differ just in case.
Key* FindChild(Key& key, const std::string& name) {
    for (auto& child : key.children)
        if (SameName(child->name, name)) return child.get();
    return nullptr;
}

// Does not look for an existing child of that name; the caller must have done so with FindChild,
// as Create does.
Key* AddChild(Key& key, const std::string& name) {
    key.children.push_back(std::make_unique<Key>());
    key.children.back()->name = name;
    return key.children.back().get();
}

// An empty name finds the default value, which is stored in the same list as the named ones.
Value* FindValue(Key& key, const std::string& name) {
    for (auto& value : key.values)
        if (SameName(value.name, name)) return &value;
    return nullptr;
}

bool RemoveValue(Key& key, const std::string& name) {
    for (auto it = key.values.begin(); it != key.values.end(); ++it) {
        if (SameName(it->name, name)) {
            key.values.erase(it);
            return true;
        }
    }
    return false;
}

// Erasing the pointer destroys the whole subtree below the child, so a Key* into it is dangling
// afterwards.
bool RemoveChild(Key& key, const std::string& name) {
    for (auto it = key.children.begin(); it != key.children.end(); ++it) {
        if (SameName((*it)->name, name)) {
            key.children.erase(it);
            return true;
        }
    }
    return false;
}

using Path = std::vector<std::string>;

// Walks from the root one name at a time and adds nothing. A missing name at some level gives
// null, and an empty path gives the root.
Key* Find(Tree& tree, int root, const Path& path) {
    Key* key = &tree.roots[root];
    for (const auto& part : path) {
        key = FindChild(*key, part);
        if (key == nullptr) return nullptr;
    }
    return key;
}

// Reuses the levels that exist and adds the rest, keeping the stored spelling of those it finds.
// With "Software" present, the path Software, App, Main adds two keys and sets *created, which
// reports whether at least one level was new.
Key* Create(Tree& tree, int root, const Path& path, bool* created) {
    Key* key = &tree.roots[root];
    *created = false;
    for (const auto& part : path) {
        Key* child = FindChild(*key, part);
        if (child == nullptr) {
            child = AddChild(*key, part);
            *created = true;
        }
        key = child;
    }
    return key;
}

// ---------------------------------------------------------------------------------------------
// The file's location

std::string RegistryFile() {
    // Read again at each call, so a change of the variable takes effect with the next operation. A
    // variable set to nothing counts as unset.
    const char* explicitPath = getenv("TOVARRA_REGISTRY");
    if (explicitPath != nullptr && explicitPath[0] != '\0') return explicitPath;
    std::string base = files::UserDataDirectory();
    // Without a user data directory the path becomes relative, so the file then depends on the
    // process's working directory.
    if (base.empty()) base = "./.local/share";
    return base + "/tovarra/registry.reg";
}

// ---------------------------------------------------------------------------------------------
// Reading the .reg text

const char kHeader[] = "Windows Registry Editor Version 5.00";

struct ParseError {
    unsigned line = 0;
    std::string reason;
};

// Matches the full root names without regard to case and gives -1 for the rest, so short forms
// such as HKCU are not known.
int RootIndex(const std::string& name) {
    for (int i = 0; i < kRootCount; ++i)
        if (SameName(name, kRootNames[i])) return i;
    return -1;
}

// Splits the text between the brackets of a key line: "HKEY_CURRENT_USER\Software\App" gives root
// 1 and the path Software, App. It is stricter than AppendSubKey, which skips empty parts where
// this one fails on them. The path has to be cleared first because the depth test counts what is
// in it.
bool SplitKeyPath(const std::string& text, int* root, Path* path, std::string* reason) {
    path->clear();
    size_t start = 0;
    bool first = true;
    while (true) {
        const size_t end = text.find('\\', start);
        const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty()) {
            *reason = "empty key name in \"" + text + "\"";
            return false;
        }
        if (!first && part.size() > kMaxKeyName) {
            *reason = "a key name longer than 255 characters";
            return false;
        }
        for (char c : part) {
            if (static_cast<unsigned char>(c) < 0x20) {
                *reason = "a control character in a key name";
                return false;
            }
        }
        if (first) {
            *root = RootIndex(part);
            if (*root < 0) {
                *reason = "unknown root key \"" + part + "\"";
                return false;
            }
            first = false;
        } else {
            path->push_back(part);
        }
        if (path->size() > kMaxDepth) {
            *reason = "keys nested deeper than 512 levels";
            return false;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

// Reads a quoted string at text[*pos] == '"'; \\ and \" are the only escapes.
bool ReadQuoted(const std::string& text, size_t* pos, std::string* out, std::string* reason) {
    out->clear();
    // *pos stands on the opening quote, so reading starts one further. On success *pos is moved
    // just past the closing quote, where the callers go on to check what follows; on failure it is
    // left alone.
    size_t i = *pos + 1;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            *pos = i + 1;
            return true;
        }
        if (c == '\\') {
            if (i + 1 >= text.size() || (text[i + 1] != '\\' && text[i + 1] != '"')) {
                *reason = "unknown escape in a quoted string (only \\\\ and \\\" are allowed)";
                return false;
            }
            out->push_back(text[i + 1]);
            i += 2;
            continue;
        }
        out->push_back(c);
        ++i;
    }
    *reason = "unterminated quoted string";
    return false;
}

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit. Callers test for -1 before
// they use the result in arithmetic.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool ParseHexBytes(const std::string& text, std::string* out, std::string* reason) {
    out->clear();
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    skipBlanks();
    if (i == text.size()) return true;
    while (true) {
        skipBlanks();
        // Both digits must be there before either is read, so the length test stands first. It
        // also catches a comma with nothing after it.
        if (i + 1 >= text.size() || HexDigit(text[i]) < 0 || HexDigit(text[i + 1]) < 0) {
            *reason = "expected two hexadecimal digits in hex data";
            return false;
        }
        // The first digit is the high half: "4f" gives 4 * 16 + 15 = 79.
        out->push_back(static_cast<char>(HexDigit(text[i]) * 16 + HexDigit(text[i + 1])));
        i += 2;
        skipBlanks();
        if (i == text.size()) return true;
        if (text[i] != ',') {
            *reason = "expected ',' between hex bytes";
            return false;
        }
        ++i;
    }
}

// Text-like types keep their bytes without the terminating NUL (written back the same way).
bool IsTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

bool ParseValueData(const std::string& text, Value* value, bool* isDelete, std::string* reason) {
    *isDelete = false;
    if (text == "-") {
        *isDelete = true;
        return true;
    }
    if (!text.empty() && text[0] == '"') {
        // ReadQuoted leaves pos after the closing quote, so a pos short of the end means that
        // something follows the string, and that is refused. Blanks after the quote are refused
        // too, as Parse does not trim quoted data.
        size_t pos = 0;
        if (!ReadQuoted(text, &pos, &value->data, reason)) return false;
        if (pos != text.size()) {
            *reason = "unexpected text after the closing quote";
            return false;
        }
        value->type = REG_SZ;
        return true;
    }
    if (text.compare(0, 6, "dword:") == 0) {
        const std::string digits = text.substr(6);
        if (digits.empty() || digits.size() > 8) {
            *reason = "dword data needs 1 to 8 hexadecimal digits";
            return false;
        }
        uint32_t v = 0;
        for (char c : digits) {
            if (HexDigit(c) < 0) {
                *reason = "dword data needs 1 to 8 hexadecimal digits";
                return false;
            }
            v = v * 16 + static_cast<uint32_t>(HexDigit(c));
        }
        value->type = REG_DWORD;
        // Stores the number in the machine's own byte order, which is what a caller of
        // RegQueryValueExA expects to copy into a DWORD. FormatValue reads it back the same way.
        value->data.assign(reinterpret_cast<const char*>(&v), 4);
        return true;
    }
    if (text.compare(0, 3, "hex") == 0) {
        size_t colon = 3;
        DWORD type = REG_BINARY;
        if (text.size() > 3 && text[3] == '(') {
            const size_t close = text.find(')', 4);
            // Rejects a missing bracket, empty brackets and more than eight digits; eight still
            // fit in a 32-bit type.
            if (close == std::string::npos || close == 4 || close - 4 > 8) {
                *reason = "malformed hex(type) prefix";
                return false;
            }
            type = 0;
            for (size_t i = 4; i < close; ++i) {
                if (HexDigit(text[i]) < 0) {
                    *reason = "malformed hex(type) prefix";
                    return false;
                }
                type = type * 16 + static_cast<DWORD>(HexDigit(text[i]));
            }
            // For "hex(7):" the bracket closes at index 5, so the colon is expected at 6. Without
            // a type the index stays at 3, just after "hex".
            colon = close + 1;
        }
        if (colon >= text.size() || text[colon] != ':') {
            *reason = "expected ':' after hex";
            return false;
        }
        if (!ParseHexBytes(text.substr(colon + 1), &value->data, reason)) return false;
        value->type = type;
        // Undoes the NUL that FormatValue appends to text types, so text has the same form in
        // memory whether it came from the file or from RegSetValueExA.
        if (IsTextType(type) && !value->data.empty() && value->data.back() == '\0') value->data.pop_back();
        // FormatValue writes four-byte data as dword:, so holding REG_DWORD to four bytes here
        // keeps to the same form as the check in RegSetValueExA.
        if (type == REG_DWORD && value->data.size() != 4) {
            *reason = "dword data must be four bytes";
            return false;
        }
        return true;
    }
    *reason = "unrecognised value data (expected \"text\", dword:, hex: or -)";
    return false;
}

bool Parse(const std::string& text, Tree* tree, ParseError* error) {
    size_t pos = 0;
    unsigned lineNo = 0;
    bool sawHeader = false;
    Key* current = nullptr;
    bool currentDeleted = false;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    // Hands out the next line without its newline or a carriage return before it, so files with
    // Windows line ends read the same. It is also called for continuation lines, which keeps
    // lineNo right for the lines after them.
    auto nextLine = [&](std::string* line) {
        if (pos >= text.size()) return false;
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        *line = text.substr(pos, end - pos);
        if (!line->empty() && line->back() == '\r') line->pop_back();
        pos = end + 1;
        ++lineNo;
        return true;
    };
    std::string line;
    while (nextLine(&line)) {
        // Kept apart from lineNo because joined hex lines move that on; an error in the data is
        // then reported at the line where the value begins.
        const unsigned startLine = lineNo;
        auto fail = [&](const std::string& reason) {
            error->line = startLine;
            error->reason = reason;
            return false;
        };
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        // The header must be the first line that is not blank. It is tested before comments and
        // keys, so nothing reaches the tree from a file of another kind.
        if (!sawHeader) {
            if (line != kHeader && line != "REGEDIT4") return fail(std::string("expected the header \"") + kHeader + "\"");
            sawHeader = true;
            continue;
        }
        if (line[first] == ';') continue;
        if (line[first] == '[') {
            const size_t close = line.rfind(']');
            if (close == std::string::npos || close < first) return fail("missing ']' after the key name");
            if (line.find_first_not_of(" \t", close + 1) != std::string::npos) return fail("unexpected text after ']'");
            std::string name = line.substr(first + 1, close - first - 1);
            const bool isDelete = !name.empty() && name[0] == '-';
            if (isDelete) name.erase(0, 1);
            int root = 0;
            Path path;
            std::string reason;
            if (!SplitKeyPath(name, &root, &path, &reason)) return fail(reason);
            if (isDelete) {
                if (path.empty()) return fail("a root key cannot be deleted");
                // The root case has returned above, so the path has at least one name and end() -
                // 1 is valid. A key or parent that does not exist is no error, since the key is
                // gone either way.
                Path parentPath(path.begin(), path.end() - 1);
                if (Key* parent = Find(*tree, root, parentPath)) RemoveChild(*parent, path.back());
                current = nullptr;
                currentDeleted = true;
            } else {
                bool created = false;
                // A key that appears twice is opened again, not replaced, so the values of both
                // sections are merged.
                current = Create(*tree, root, path, &created);
                currentDeleted = false;
            }
            continue;
        }
        // A value line: @=data or "name"=data, hex data continued by a trailing backslash.
        Value value;
        size_t i = first;
        std::string reason;
        if (line[i] == '@') {
            ++i;
        } else if (line[i] == '"') {
            if (!ReadQuoted(line, &i, &value.name, &reason)) return fail(reason);
        } else {
            return fail("expected a [key] line, a value line or a ';' comment");
        }
        if (i >= line.size() || line[i] != '=') return fail("expected '=' after the value name");
        std::string data = line.substr(i + 1);
        // The test for "hex" keeps a backslash at the end of other data from pulling in the next
        // line. The data is joined here in full, even for a deleted key, so the next round starts
        // at a real line.
        while (!data.empty() && data.compare(0, 3, "hex") == 0 && data.back() == '\\') {
            data.pop_back();
            std::string more;
            if (!nextLine(&more)) return fail("hex data continued past the end of the file");
            data += more;
        }
        while (!data.empty() && (data.back() == ' ' || data.back() == '\t') && data[0] != '"') data.pop_back();
        if (current == nullptr) {
            // The lines below a [-key] line belong to a key that no longer exists, so they are
            // passed over until the next key line. Their data is not checked.
            if (currentDeleted) continue;
            return fail("a value line before the first [key] line");
        }
        bool isDelete = false;
        if (!ParseValueData(data, &value, &isDelete, &reason)) return fail(reason);
        if (isDelete) {
            RemoveValue(*current, value.name);
        } else if (Value* existing = FindValue(*current, value.name)) {
            existing->type = value.type;
            existing->data = std::move(value.data);
        } else {
            current->values.push_back(std::move(value));
        }
    }
    if (!sawHeader && lineNo > 0) {
        error->line = 1;
        error->reason = std::string("expected the header \"") + kHeader + "\"";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Writing the .reg text

std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // These are the two characters that ReadQuoted takes after a backslash, so the two must
        // stay in step. The text C:\a is written as "C:\\a" and read back unchanged.
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Line breaks count as control characters. Parse works by lines, so a newline inside quotes would
// cut the value in two; FormatValue uses this test to send such text to hex instead.
bool HasControl(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20) return true;
    return false;
}

std::string HexData(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The comma goes out before the break, so a broken line ends in a comma and a backslash,
        // which is what Parse joins on. Thirty bytes give 25 pairs on the first line and 5 on the
        // second.
        if (i > 0) {
            out.push_back(',');
            // Long data continues on indented lines, as regedit writes it.
            if (i % 25 == 0) out += "\\\n  ";
        }
        const auto b = static_cast<unsigned char>(bytes[i]);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string FormatValue(const Value& value) {
    std::string out = value.name.empty() ? "@" : Quote(value.name);
    out.push_back('=');
    if (value.type == REG_SZ && !HasControl(value.data)) {
        out += Quote(value.data);
    } else if (value.type == REG_DWORD && value.data.size() == 4) {
        uint32_t v = 0;
        std::memcpy(&v, value.data.data(), 4);
        // "dword:" with eight digits and the NUL takes 15 characters, so 16 are enough.
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "dword:%08x", static_cast<unsigned>(v));
        out += buffer;
    } else {
        // Text with line breaks or other control characters, and every other type, as hex.
        // Text types keep their UTF-8 bytes and a terminating NUL.
        std::string bytes = value.data;
        // The NUL is put back in the copy and not in the value; ParseValueData takes one off
        // again. Empty text is thus written as the single byte 00.
        if (IsTextType(value.type)) bytes.push_back('\0');
        if (value.type == REG_BINARY) {
            out += "hex:";
        } else {
            char buffer[24];
            std::snprintf(buffer, sizeof buffer, "hex(%x):", static_cast<unsigned>(value.type));
            out += buffer;
        }
        out += HexData(bytes);
    }
    out.push_back('\n');
    return out;
}

void FormatKey(const Key& key, const std::string& path, bool isRoot, std::string* out) {
    // A key below a root gets its heading even without values, because that line is the sole
    // record that an empty key exists. A root exists anyway, so it is left out when it has no
    // values.
    if (!isRoot || !key.values.empty()) {
        *out += "[" + path + "]\n";
        // Two passes put the default value first, wherever it stands in the list. The named values
        // keep their order.
        for (const auto& value : key.values)
            if (value.name.empty()) *out += FormatValue(value);
        for (const auto& value : key.values)
            if (!value.name.empty()) *out += FormatValue(value);
        *out += "\n";
    }
    // The full path is built up on the way down, since a key in the file is named from its root.
    // The depth limit on paths also bounds this recursion.
    for (const auto& child : key.children) FormatKey(*child, path + "\\" + child->name, false, out);
}

std::string Format(const Tree& tree) {
    std::string out = std::string(kHeader) + "\n\n";
    for (int i = 0; i < kRootCount; ++i) FormatKey(tree.roots[i], kRootNames[i], true, &out);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Loading and saving

std::mutex g_reportMutex;
std::string g_lastReport;

void ReportDamage(const std::string& file, const ParseError& error) {
    const std::string message = "tovarra: registry file " + file + ", line " + std::to_string(error.line) + ": " +
                                error.reason + " (the file is left unchanged)\n";
    // Held across the comparison and the output, so two threads that meet the same damage at once
    // print one message between them.
    std::lock_guard<std::mutex> guard(g_reportMutex);
    // The same damage is reported once, not at every operation that meets it.
    if (message == g_lastReport) return;
    g_lastReport = message;
    std::fputs(message.c_str(), stderr);
}

// Fills an empty tree from the file. A missing file succeeds with the tree left empty, so a first
// change can create it. After a parse error the tree holds what came before the bad line, and
// callers must drop it: saving it would lose the rest of the file.
LSTATUS Load(const std::string& file, Tree* tree) {
    std::string text;
    const files::ReadStatus status = files::ReadRegularFile(file, &text);
    if (status == files::ReadStatus::Missing) return ERROR_SUCCESS;  // no file yet: an empty registry
    if (status != files::ReadStatus::Ok) return ERROR_CANTREAD;
    ParseError error;
    if (!Parse(text, tree, &error)) {
        ReportDamage(file, error);
        return ERROR_REGISTRY_CORRUPT;
    }
    return ERROR_SUCCESS;
}

LSTATUS Save(const std::string& file, const Tree& tree) {
    return files::ReplaceFile(file, Format(tree), 0666) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

// The advisory lock beside the registry file, held for one read-modify-write.
std::unique_ptr<files::ExclusiveLock> LockFor(const std::string& file) {
    // The lock sits on a file of its own because saving renames a new file over the registry. A
    // flock belongs to the file that was opened, so one on the registry itself would stay with the
    // replaced file while the next writer locked the new one.
    return std::make_unique<files::ExclusiveLock>(file + ".lock", 0644);
}

// A thread's grouped update (TovarraRegistryBeginUpdate): the tree read once under the lock,
// changed in memory by every operation of that thread, saved once at the end.
struct Update {
    // Counts the nested begin calls; the end call that brings it to zero finishes the update.
    int depth = 0;
    std::string file;    // as named, to recognise later operations on the same registry
    std::string target;  // what is locked and replaced
    std::unique_ptr<files::ExclusiveLock> lock;
    Tree tree;
    bool changed = false;
};
// Owned by the thread between TovarraRegistryBeginUpdate, which releases it into this pointer, and
// the matching end call, which takes it back. Other threads do not see the tree in it and go on
// reading the file as last saved.
thread_local Update* t_update = nullptr;

// Matches on the file name, so if the environment variable is changed during an update, the
// operations that follow go to the other file on their own instead of into this tree.
Update* CurrentUpdate(const std::string& file) {
    return t_update != nullptr && t_update->file == file ? t_update : nullptr;
}

// Reads the registry for a query.
template <typename F>
LSTATUS Query(F&& fn) {
    const std::string file = RegistryFile();
    if (Update* update = CurrentUpdate(file)) return fn(update->tree);
    // This tree ends with the call, so fn must copy out what the caller needs and keep no pointer
    // into it.
    Tree tree;
    const LSTATUS status = Load(file, &tree);
    if (status != ERROR_SUCCESS) return status;
    return fn(tree);
}

// Runs one change as a locked read-modify-write; fn sets *changed when there is something to save.
template <typename F>
LSTATUS Modify(F&& fn) {
    const std::string file = RegistryFile();
    if (Update* update = CurrentUpdate(file)) {
        // A flag of its own for this change; it is merged by setting and not by assignment, so a
        // later change that alters nothing cannot clear what an earlier one set. Nothing is saved
        // here, so a write error shows up when the update ends.
        bool changed = false;
        const LSTATUS status = fn(update->tree, &changed);
        if (changed) update->changed = true;
        return status;
    }
    // A registry file that is a symbolic link stays one: its target is what is replaced.
    const std::string target = files::LinkTarget(file);
    // The lock file lives in the same directory, so the directory has to exist before the lock can
    // be taken, even for a change that ends up saving nothing.
    if (!files::MakeDirectories(files::DirectoryOf(target), 0755)) return ERROR_CANTWRITE;
    const auto lock = LockFor(target);
    if (!lock->Held()) return ERROR_CANTWRITE;
    Tree tree;
    // Loaded under the lock, not before it; otherwise a change saved by another process between
    // the read and the lock would be overwritten. The lock object outlives the Save below, as it
    // is destroyed after the return value is worked out.
    LSTATUS status = Load(target, &tree);
    if (status != ERROR_SUCCESS) return status;
    bool changed = false;
    status = fn(tree, &changed);
    // A failed change is dropped with the tree, and a change that altered nothing leaves the file
    // untouched.
    if (status != ERROR_SUCCESS || !changed) return status;
    return Save(target, tree);
}

// ---------------------------------------------------------------------------------------------
// Handles: the predefined roots, or an opened key named by its root and path

constexpr uint32_t kHandleMagic = 0x52454b59;

// What an HKEY points to when it is not a predefined root. It names a key and holds no Key*,
// because trees are read anew for each operation outside an update. A handle can therefore outlive
// its key, and the operations check for that with Find.
struct OpenKey {
    uint32_t magic = kHandleMagic;
    int root = 0;
    Path path;
};

std::mutex g_handleMutex;
std::unordered_set<OpenKey*>& Handles() {
    // Allocated once and not destroyed, so handles can still be closed by code that runs while
    // static objects are being torn down at exit.
    static auto* handles = new std::unordered_set<OpenKey*>();
    return *handles;
}

// Turns a handle into a root index and a copy of its path. The predefined roots need no entry in
// the set and so no lock.
bool Resolve(HKEY key, int* root, Path* path) {
    for (int i = 0; i < kRootCount; ++i) {
        if (key == kRootHandles[i]) {
            *root = i;
            path->clear();
            return true;
        }
    }
    std::lock_guard<std::mutex> guard(g_handleMutex);
    auto* open = reinterpret_cast<OpenKey*>(key);
    // The pointer is looked up by value and is not followed until the set is known to hold it, so
    // a closed or made-up handle gives false. The path is copied under the mutex, so RegCloseKey
    // on another thread cannot free it halfway.
    if (Handles().count(open) == 0) return false;
    *root = open->root;
    *path = open->path;
    return true;
}

HKEY NewHandle(int root, const Path& path) {
    auto* open = new (std::nothrow) OpenKey();
    if (open == nullptr) return nullptr;
    open->root = root;
    open->path = path;
    // Taken once the object is filled in, so it enters the set complete.
    std::lock_guard<std::mutex> guard(g_handleMutex);
    Handles().insert(open);
    return reinterpret_cast<HKEY>(open);
}

// Holds names from callers to the limits that SplitKeyPath applies to the file. A looser rule here
// would let a key be saved that makes the next Load fail.
bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > kMaxKeyName) return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

// Appends the backslash-separated parts of sub to path; empty parts are skipped.
bool AppendSubKey(Path* path, LPCSTR sub) {
    // A null subkey means the key itself, so the path stays as it is.
    if (sub == nullptr) return true;
    std::string text(sub);
    size_t start = 0;
    // The comparison includes the size itself so that empty text and a trailing backslash go
    // through one last empty part, which is skipped; start then passes the size and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find('\\', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        if (!part.empty()) {
            // Tested before the push, so the path can reach 512 names but not 513, the same bound
            // as in SplitKeyPath. On failure the parts already added stay in the path, and callers
            // return without using it.
            if (!ValidName(part) || path->size() >= kMaxDepth) return false;
            path->push_back(part);
        }
        start = end + 1;
    }
    return true;
}

// Null and "" both name the default value, which is stored under an empty name.
std::string ValueName(LPCSTR name) { return name == nullptr ? std::string() : std::string(name); }

}  // namespace

// -------------------------------------------------------------------------------------------------
// The Windows-named API

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM, void*, PHKEY phkResult,
                        LPDWORD lpdwDisposition) {
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    int root = 0;
    Path path;
    if (!Resolve(hKey, &root, &path)) return ERROR_INVALID_HANDLE;
    // Remembers how many names came from the handle, to tell the key it refers to from the subkey
    // added below.
    const size_t base = path.size();
    if (!AppendSubKey(&path, lpSubKey)) return ERROR_INVALID_NAME;
    bool created = false;
    const LSTATUS status = Modify([&](Tree& tree, bool* changed) -> LSTATUS {
        // The handle's own key must still be there. Without this test Create would quietly bring
        // back a key that was deleted while the handle was open.
        if (Find(tree, root, Path(path.begin(), path.begin() + static_cast<long>(base))) == nullptr)
            return ERROR_KEY_DELETED;
        Create(tree, root, path, &created);
        *changed = created;
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) return status;
    *phkResult = NewHandle(root, path);
    if (*phkResult == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    if (lpdwDisposition != nullptr) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    int root = 0;
    Path path;
    if (!Resolve(hKey, &root, &path)) return ERROR_INVALID_HANDLE;
    // A subkey name that breaks the limits cannot be in the tree, so it is reported as not found,
    // where RegCreateKeyExA calls it invalid.
    if (!AppendSubKey(&path, lpSubKey)) return ERROR_FILE_NOT_FOUND;
    const LSTATUS status =
        Query([&](Tree& tree) -> LSTATUS { return Find(tree, root, path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND; });
    if (status != ERROR_SUCCESS) return status;
    *phkResult = NewHandle(root, path);
    return *phkResult == nullptr ? ERROR_NOT_ENOUGH_MEMORY : ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
    // The predefined roots are not allocated, so closing one succeeds without doing anything and
    // it stays usable.
    for (int i = 0; i < kRootCount; ++i)
        if (hKey == kRootHandles[i]) return ERROR_SUCCESS;
    auto* open = reinterpret_cast<OpenKey*>(hKey);
    {
        std::lock_guard<std::mutex> guard(g_handleMutex);
        // Erasing from the set decides who owns the object: of two threads closing the same
        // handle, one gets 1 and goes on to delete, the other gets 0 and an error.
        if (Handles().erase(open) == 0) return ERROR_INVALID_HANDLE;
    }
    delete open;
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    int root = 0;
    Path path;
    if (!Resolve(hKey, &root, &path)) return ERROR_INVALID_HANDLE;
    if (lpData == nullptr && cbData != 0) return ERROR_INVALID_PARAMETER;
    Value value;
    value.name = ValueName(lpValueName);
    // Names are written inside quotes with no escape for control characters, so a newline in one
    // would split its line in the file.
    for (char c : value.name)
        if (static_cast<unsigned char>(c) < 0x20) return ERROR_INVALID_NAME;
    value.type = dwType;
    if (cbData != 0) value.data.assign(reinterpret_cast<const char*>(lpData), cbData);
    if (IsTextType(dwType)) {
        // The stored text ends at its terminator (REG_MULTI_SZ at its final double NUL).
        if (dwType == REG_MULTI_SZ) {
            while (!value.data.empty() && value.data.back() == '\0') value.data.pop_back();
            // Brings the data to one NUL after the last string. The five bytes "a", NUL, "b", NUL,
            // NUL are cut to three and grow to four here; CopyValueOut adds the fifth again on
            // reading. An empty list stays empty.
            if (!value.data.empty()) value.data.push_back('\0');
        } else {
            // Text passed with its NUL, without it, or with leftover bytes behind it is stored
            // alike: the bytes of "abc", NUL, "xyz" become "abc".
            const size_t nul = value.data.find('\0');
            if (nul != std::string::npos) value.data.resize(nul);
        }
    } else if (dwType == REG_DWORD && cbData != 4) {
        return ERROR_INVALID_PARAMETER;
    }
    return Modify([&](Tree& tree, bool* changed) -> LSTATUS {
        Key* key = Find(tree, root, path);
        if (key == nullptr) return ERROR_KEY_DELETED;
        Value* existing = FindValue(*key, value.name);
        // Setting a value to what it already is reports success without marking a change, so the
        // file is not rewritten.
        if (existing != nullptr && existing->type == value.type && existing->data == value.data) return ERROR_SUCCESS;
        if (existing != nullptr) {
            // An existing value keeps its place in the list and the spelling of its name; a new
            // one goes to the end, which is the order RegEnumValueA shows.
            existing->type = value.type;
            existing->data = value.data;
        } else {
            key->values.push_back(value);
        }
        *changed = true;
        return ERROR_SUCCESS;
    });
}

namespace {

// Supports the usual two calls, one for the size and one for the data. The size counts the NUL
// that is added to text: "abc" needs 4, and a buffer of 3 gets ERROR_MORE_DATA with 4 in
// *lpcbData. The type is set first, so it is filled in even then.
LSTATUS CopyValueOut(const Value& value, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpType != nullptr) *lpType = value.type;
    std::string bytes = value.data;
    if (IsTextType(value.type)) bytes.push_back('\0');
    // Data cannot be copied without knowing the room for it, so a buffer without a size is
    // refused. With both null, the call just asks for the type or whether the value exists.
    if (lpcbData == nullptr) return lpData == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    const DWORD size = static_cast<DWORD>(bytes.size());
    if (lpData == nullptr) {
        *lpcbData = size;
        return ERROR_SUCCESS;
    }
    if (*lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    std::memcpy(lpData, bytes.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    int root = 0;
    Path path;
    if (!Resolve(hKey, &root, &path)) return ERROR_INVALID_HANDLE;
    const std::string name = ValueName(lpValueName);
    return Query([&](Tree& tree) -> LSTATUS {
        Key* key = Find(tree, root, path);
        if (key == nullptr) return ERROR_KEY_DELETED;
        Value* value = FindValue(*key, name);
        if (value == nullptr) return ERROR_FILE_NOT_FOUND;
        return CopyValueOut(*value, lpType, lpData, lpcbData);
    });
}

LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    int root = 0;
    Path path;
    if (!Resolve(hKey, &root, &path)) return ERROR_INVALID_HANDLE;
    const std::string name = ValueName(lpValueName);
    return Modify([&](Tree& tree, bool* changed) -> LSTATUS {
        Key* key = Find(tree, root, path);
        if (key == nullptr) return ERROR_KEY_DELETED;
        if (!RemoveValue(*key, name)) return ERROR_FILE_NOT_FOUND;
        *changed = true;
        return ERROR_SUCCESS;
    });
}

namespace {

LSTATUS DeleteKey(HKEY hKey, LPCSTR lpSubKey, bool tree) {
    int root = 0;
    Path path;
    if (!Resolve(hKey, &root, &path)) return ERROR_INVALID_HANDLE;
    // The path grows past this length if the subkey names something; the two cases below are told
    // apart by it.
    const size_t base = path.size();
    if (!AppendSubKey(&path, lpSubKey)) return ERROR_FILE_NOT_FOUND;
    // A subkey given but naming nothing ("" or only separators) is refused: taken as the key
    // itself it would empty or delete far more than the caller named. Only a null subkey of
    // RegDeleteTree means the key itself.
    if (path.size() == base && (lpSubKey != nullptr || !tree)) return ERROR_INVALID_PARAMETER;
    return Modify([&](Tree& t, bool* changed) -> LSTATUS {
        Key* key = Find(t, root, path);
        if (key == nullptr) return ERROR_FILE_NOT_FOUND;
        if (path.size() == base) {
            // RegDeleteTree without a subkey empties the key itself (a root cannot go).
            *changed = !key->children.empty() || !key->values.empty();
            // The key itself stays, so the handle remains good. *changed is worked out before the
            // lists are cleared, and emptying an empty key saves nothing.
            key->children.clear();
            key->values.clear();
            return ERROR_SUCCESS;
        }
        // Deleting a plain key is refused while it has subkeys; its values do not stand in the way
        // and go with it.
        if (!tree && !key->children.empty()) return ERROR_ACCESS_DENIED;
        // The path is longer than base here, so it has a last name to cut off, and since the key
        // was found its parent exists too. That is why the result is used without a null test.
        Key* parent = Find(t, root, Path(path.begin(), path.end() - 1));
        RemoveChild(*parent, path.back());
        *changed = true;
        return ERROR_SUCCESS;
    });
}

}  // namespace

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    // DeleteKey would refuse a null subkey as well, but only after it has resolved the handle;
    // here the missing name is reported first.
    if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
    return DeleteKey(hKey, lpSubKey, false);
}

LSTATUS RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) { return DeleteKey(hKey, lpSubKey, true); }

LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (lpName == nullptr || lpcchName == nullptr) return ERROR_INVALID_PARAMETER;
    int root = 0;
    Path path;
    if (!Resolve(hKey, &root, &path)) return ERROR_INVALID_HANDLE;
    return Query([&](Tree& tree) -> LSTATUS {
        Key* key = Find(tree, root, path);
        if (key == nullptr) return ERROR_KEY_DELETED;
        // The index is a position in the current list, and outside an update each call reads the
        // file again. Deleting child 0 moves child 1 into its place, so a loop that deletes as it
        // goes must not also step forward.
        if (dwIndex >= key->children.size()) return ERROR_NO_MORE_ITEMS;
        const std::string& name = key->children[dwIndex]->name;
        // The room must include the NUL, while the length handed back leaves it out: the name
        // "App" needs 4 and reports 3. When it does not fit, *lpcchName is left as it was.
        if (name.size() + 1 > *lpcchName) return ERROR_MORE_DATA;
        std::memcpy(lpName, name.c_str(), name.size() + 1);
        *lpcchName = static_cast<DWORD>(name.size());
        if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) {
            // Key classes and write times are not kept in the tree, so the class comes back empty
            // and the time as zero.
            lpClass[0] = '\0';
            *lpcchClass = 0;
        }
        if (lpftLastWriteTime != nullptr) *lpftLastWriteTime = FILETIME{0, 0};
        return ERROR_SUCCESS;
    });
}

LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) {
    if (lpValueName == nullptr || lpcchValueName == nullptr) return ERROR_INVALID_PARAMETER;
    int root = 0;
    Path path;
    if (!Resolve(hKey, &root, &path)) return ERROR_INVALID_HANDLE;
    return Query([&](Tree& tree) -> LSTATUS {
        Key* key = Find(tree, root, path);
        if (key == nullptr) return ERROR_KEY_DELETED;
        if (dwIndex >= key->values.size()) return ERROR_NO_MORE_ITEMS;
        const Value& value = key->values[dwIndex];
        // The name is checked first, so if it does not fit, neither name nor data is written. If
        // the name fits and the data does not, the name and its length are already filled in when
        // ERROR_MORE_DATA comes back.
        if (value.name.size() + 1 > *lpcchValueName) return ERROR_MORE_DATA;
        std::memcpy(lpValueName, value.name.c_str(), value.name.size() + 1);
        *lpcchValueName = static_cast<DWORD>(value.name.size());
        return CopyValueOut(value, lpType, lpData, lpcbData);
    });
}

DWORD TovarraRegistryPath(char* buffer, DWORD size) {
    const std::string file = RegistryFile();
    if (buffer != nullptr && size > 0) {
        // Cuts the path to leave room for the NUL. The return value is the full length without the
        // NUL, so a result of size or more means it was cut: with a size of 8, a path of 20
        // characters gives 7 and returns 20.
        const size_t n = file.size() < size - 1 ? file.size() : size - 1;
        std::memcpy(buffer, file.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<DWORD>(file.size());
}

LSTATUS TovarraRegistryBeginUpdate() {
    // A nested begin joins the update that is open on this thread, without asking again which file
    // is meant, so that one lock and one tree serve both.
    if (t_update != nullptr) {
        ++t_update->depth;
        return ERROR_SUCCESS;
    }
    auto update = std::make_unique<Update>();
    update->file = RegistryFile();
    update->target = files::LinkTarget(update->file);
    if (!files::MakeDirectories(files::DirectoryOf(update->target), 0755)) return ERROR_CANTWRITE;
    // Same order as in Modify: directory, lock, then load. The lock is kept until the update ends,
    // so the tree in memory cannot fall behind changes by other writers that take the lock.
    update->lock = LockFor(update->target);
    if (!update->lock->Held()) return ERROR_CANTWRITE;
    const LSTATUS status = Load(update->target, &update->tree);
    if (status != ERROR_SUCCESS) return status;
    update->depth = 1;
    // Handed to the thread once everything has succeeded. On the early returns above, the
    // unique_ptr frees the tree and the lock, and no half-made update is left behind.
    t_update = update.release();
    return ERROR_SUCCESS;
}

LSTATUS TovarraRegistryEndUpdate(BOOL commit) {
    if (t_update == nullptr) return ERROR_INVALID_PARAMETER;
    // An inner end just counts down, and its commit argument has no effect; the outermost call
    // decides for the whole group.
    if (--t_update->depth > 0) return ERROR_SUCCESS;
    // Takes ownership back, so the update is freed on each way out, and the thread can begin
    // another whatever Save returns. The lock goes with it, after the Save below has finished.
    std::unique_ptr<Update> update(t_update);
    t_update = nullptr;
    // Without commit the changed tree is simply dropped; the file was not touched during the
    // update, so there is nothing to undo.
    if (!commit || !update->changed) return ERROR_SUCCESS;
    return Save(update->target, update->tree);
}
