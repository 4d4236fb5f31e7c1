// The registration-script interpreter. The script is first expanded (%NAME% replacements), then
// split into whitespace-separated tokens ('quoted' tokens may hold anything, '' being a quote),
// parsed into a tree of keys and values, and only then applied to the registry. Its text is
// UTF-8 (the script is ASCII; a replacement may be a file name), written as it is on Windows too.
#include "module/registrar.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <new>
#include <vector>

#include "platform/registry_text.h"

namespace com_server {

namespace {

// True only when both words end together, without regard to ASCII case. The loop stops at the end
// of the shorter one, so "HKC" against "HKCR" leaves i at 3 with 'R' still unread in b, and the
// last line gives false. The casts matter: std::tolower is undefined for a negative char, which a
// UTF-8 byte can be.
bool SameWord(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && b[i] == '\0';
}

// Used both when a replacement is stored and when Expand looks one up, so %Module% and %MODULE%
// find the same entry. Changing the folding on one side alone would make lookups fail.
std::string Upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// One word of the expanded script. `quoted` must travel with the text because quoting takes away
// special meaning: '{' in quotes is a name and 'Delete' in quotes is a key called Delete. `line`
// is the line in the script before expansion.
struct Token {
    std::string text;
    bool quoted = false;
    unsigned line = 0;
};

// One entry of a block. Only a KeyNode gets a flag, a default value (hasValue, type, data) or
// children; a ValueNode uses type and data for its own value, and a DeleteNode carries just its
// name. `data` holds raw bytes whose meaning follows from `type`. `line` ends up as the line of
// the name, not of a keyword before it, and is what registry errors report.
struct Node {
    enum Kind { KeyNode, ValueNode, DeleteNode } kind = KeyNode;
    enum Flag { None, NoRemove, ForceRemove } flag = None;
    std::string name;
    bool hasValue = false;
    DWORD type = REG_SZ;
    std::string data;
    std::vector<Node> children;
    unsigned line = 0;
};

// One top-level block. `root` is a predefined registry handle, not one opened here, so it is not
// closed after use. The same root may head several blocks; they stay separate and are applied in
// script order.
struct RootBlock {
    HKEY root = nullptr;
    std::string rootName;
    std::vector<Node> children;
};

// The shared prefix of the error texts that belong to a place in the script.
std::string LineText(unsigned line) { return "line " + std::to_string(line) + ": "; }

// Replaces %NAME% by its text; the original line of every output character is kept so that
// errors name the line of the script as written.
bool Expand(const std::string& script, const std::map<std::string, std::string>& replacements, std::string* out,
            std::vector<unsigned>* lines, std::string* error) {
    // Counts lines of the script as written. It advances only at newlines copied straight from the
    // script, so a newline inside a replacement's text does not shift the lines after it.
    unsigned line = 1;
    for (size_t i = 0; i < script.size(); ++i) {
        const char c = script[i];
        if (c == '%') {
            const size_t close = script.find('%', i + 1);
            const size_t eol = script.find('\n', i + 1);
            // A variable name must close on its own line. Otherwise a stray '%' would pair with
            // one on a later line, and the error would name a long piece of script as an unknown
            // variable.
            if (close == std::string::npos || (eol != std::string::npos && eol < close)) {
                *error = LineText(line) + "'%' without a closing '%' (write %% for a percent sign)";
                return false;
            }
            const std::string name = script.substr(i + 1, close - i - 1);
            // An empty name means the script had %%, and this initial text then stands as the
            // single percent sign.
            std::string text = "%";
            if (!name.empty()) {
                auto it = replacements.find(Upper(name));
                if (it == replacements.end()) {
                    *error = LineText(line) + "unknown variable %" + name + "%";
                    return false;
                }
                text = it->second;
            }
            // The inserted text is not scanned again, since i jumps to the closing '%'. A
            // replacement such as a file name may therefore hold percent signs of its own.
            out->append(text);
            lines->insert(lines->end(), text.size(), line);
            i = close;
            continue;
        }
        out->push_back(c);
        lines->push_back(line);
        if (c == '\n') ++line;
    }
    return true;
}

// Only whitespace ends an unquoted token, so a brace is a symbol only when it stands alone. A
// braced GUID with no space inside is thus one ordinary token and can be a key name without
// quotes, while "HKCR{" is one word and not a root followed by a block. `lines` must have an entry
// for every character of `text`.
bool Tokenize(const std::string& text, const std::vector<unsigned>& lines, std::vector<Token>* tokens,
              std::string* error) {
    size_t i = 0;
    while (i < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        Token token;
        token.line = lines[i];
        // A quote opens quoted text only at the start of a token; in the middle of an unquoted one
        // it is an ordinary character.
        if (text[i] == '\'') {
            token.quoted = true;
            ++i;
            bool closed = false;
            while (i < text.size()) {
                if (text[i] == '\'') {
                    // A doubled quote must be tested before a closing one. With 'O''Neil' the pair
                    // after O adds one quote and reading goes on, giving O'Neil; the last quote
                    // has no partner and closes the token. A bare '' gives an empty token, because
                    // its first quote was already taken as the opening one.
                    if (i + 1 < text.size() && text[i + 1] == '\'') {
                        token.text.push_back('\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                token.text.push_back(text[i++]);
            }
            if (!closed) {
                *error = LineText(token.line) + "quoted text without its closing quote";
                return false;
            }
        } else {
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
                token.text.push_back(text[i++]);
        }
        tokens->push_back(std::move(token));
    }
    return true;
}

// Recursive descent over the token list with one position, m_pos, that only moves forward. Methods
// returning bool have written *m_error by the time they return false, and callers pass that false
// straight up, so the first error is the one reported. A tree left by a failed parse is incomplete
// and must not be applied.
class Parser {
public:
    Parser(const std::vector<Token>& tokens, std::string* error) : m_tokens(tokens), m_error(error) {}

    bool ParseScript(std::vector<RootBlock>* roots) {
        // A script without tokens passes and gives no roots. Otherwise each turn reads one root
        // key and its whole block, leaving m_pos just after the closing brace.
        while (m_pos < m_tokens.size()) {
            const Token& name = m_tokens[m_pos++];
            RootBlock block;
            block.rootName = name.text;
            // A quoted root name is refused even if it spells a known root, through the same null
            // that RootKey returns for an unknown word.
            block.root = name.quoted ? nullptr : RootKey(name.text);
            if (block.root == nullptr)
                return Fail(name.line, "expected a root key (HKCR, HKCU, HKLM, HKU, HKCC), found '" + name.text + "'");
            if (!Expect("{", "after the root key " + name.text)) return false;
            if (!ParseKeys(&block.children)) return false;
            roots->push_back(std::move(block));
        }
        return true;
    }

private:
    static HKEY RootKey(const std::string& name) {
        if (SameWord(name, "HKCR") || SameWord(name, "HKEY_CLASSES_ROOT")) return HKEY_CLASSES_ROOT;
        if (SameWord(name, "HKCU") || SameWord(name, "HKEY_CURRENT_USER")) return HKEY_CURRENT_USER;
        if (SameWord(name, "HKLM") || SameWord(name, "HKEY_LOCAL_MACHINE")) return HKEY_LOCAL_MACHINE;
        if (SameWord(name, "HKU") || SameWord(name, "HKEY_USERS")) return HKEY_USERS;
        if (SameWord(name, "HKCC") || SameWord(name, "HKEY_CURRENT_CONFIG")) return HKEY_CURRENT_CONFIG;
        return nullptr;
    }

    // Returns false so that a caller can report and leave in one statement.
    bool Fail(unsigned line, const std::string& message) {
        *m_error = LineText(line) + message;
        return false;
    }

    // Running out of tokens leaves no token to blame, so such errors name the line of the last one
    // read.
    unsigned LastLine() const { return m_tokens.empty() ? 1 : m_tokens.back().line; }

    // Does not consume the symbol, and is false at the end of the script, so it can be asked
    // without a bounds check first.
    bool AtSymbol(const char* symbol) const {
        return m_pos < m_tokens.size() && !m_tokens[m_pos].quoted && m_tokens[m_pos].text == symbol;
    }

    // Consumes the symbol when it is there; on failure m_pos stays put and the message tells the
    // end of the script apart from a wrong token.
    bool Expect(const char* symbol, const std::string& where) {
        if (AtSymbol(symbol)) {
            ++m_pos;
            return true;
        }
        if (m_pos >= m_tokens.size())
            return Fail(LastLine(),
                        std::string("expected '") + symbol + "' " + where + ", found the end of the script");
        return Fail(m_tokens[m_pos].line,
                    std::string("expected '") + symbol + "' " + where + ", found '" + m_tokens[m_pos].text + "'");
    }

    bool IsKeyword(const Token& t, const char* word) const { return !t.quoted && SameWord(t.text, word); }

    // The comparison is on the whole token: "{" is a symbol, "{4D2B}" is not.
    bool IsSymbol(const Token& t) const { return !t.quoted && (t.text == "{" || t.text == "}" || t.text == "="); }

    // A key name must name a key: one made only of backslashes would stand for its parent
    // (ForceRemove or Delete would then empty the parent, even a whole root), and a path of
    // names with an empty one (a leading, trailing or doubled backslash) names no key the
    // registry can hold. No name holds a NUL: the registry takes names as C text, which would
    // end there and name another key or value.
    bool TakeName(const std::string& what, std::string* name, unsigned* line, bool keyName = false) {
        // These checks run in order of need: front() and back() further down require text that is
        // not empty. *name, *line and m_pos change only once all of them have passed.
        if (m_pos >= m_tokens.size()) return Fail(LastLine(), "expected " + what + ", found the end of the script");
        const Token& t = m_tokens[m_pos];
        if (IsSymbol(t)) return Fail(t.line, "expected " + what + ", found '" + t.text + "'");
        // Only '' can produce this. A key's default value is written as '=' after the key name,
        // not as a val entry with an empty name.
        if (t.text.empty()) return Fail(t.line, "empty " + what);
        if (t.text.find('\0') != std::string::npos) return Fail(t.line, "a NUL character in " + what);
        if (keyName && t.text.find_first_not_of('\\') == std::string::npos)
            return Fail(t.line, "expected " + what + ", found only backslashes '" + t.text + "'");
        if (keyName && (t.text.front() == '\\' || t.text.back() == '\\' || t.text.find("\\\\") != std::string::npos))
            return Fail(t.line,
                        "an empty name in the path '" + t.text + "' (a leading, trailing or doubled backslash)");
        *name = t.text;
        *line = t.line;
        ++m_pos;
        return true;
    }

    // '=' TYPE 'DATA', TYPE being s (text), d (number) or b (hexadecimal bytes).
    bool ParseData(Node* node) {
        if (m_pos >= m_tokens.size()) return Fail(LastLine(), "expected a value type (s, d or b) after '='");
        const Token& type = m_tokens[m_pos++];
        if (type.quoted || (!SameWord(type.text, "s") && !SameWord(type.text, "d") && !SameWord(type.text, "b")))
            return Fail(type.line, "expected a value type (s, d or b) after '=', found '" + type.text + "'");
        // An unquoted brace or '=' here means the data was left out. Quoted, the same character is
        // accepted as data.
        if (m_pos >= m_tokens.size() || IsSymbol(m_tokens[m_pos]))
            return Fail(type.line, "expected the value after the type " + type.text);
        const Token& data = m_tokens[m_pos++];
        // Set before the data is checked; that does no harm, since a failure below abandons the
        // whole parse.
        node->hasValue = true;
        if (SameWord(type.text, "s")) {
            node->type = REG_SZ;
            node->data = data.text;
        } else if (SameWord(type.text, "d")) {
            uint64_t v = 0;
            const std::string& t = data.text;
            // Needs at least one character after the prefix. A bare "0x" is read as decimal
            // instead and fails at the 'x'.
            const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
            size_t i = hex ? 2 : 0;
            if (i >= t.size()) return Fail(data.line, "'" + t + "' is not a number");
            for (; i < t.size(); ++i) {
                const int digit = std::isdigit(static_cast<unsigned char>(t[i])) ? t[i] - '0'
                                  : hex && std::isxdigit(static_cast<unsigned char>(t[i]))
                                      ? std::tolower(t[i]) - 'a' + 10
                                      : -1;
                if (digit < 0) return Fail(data.line, "'" + t + "' is not a number");
                // 0x1F goes from 1 to 1 * 16 + 15 = 31. The 32-bit limit is tested after each
                // digit, so v is at most 0xFFFFFFFF before the next step and the 64-bit product
                // cannot overflow, however long the text. 4294967295 passes; 4294967296 fails on
                // its last digit.
                v = v * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
                if (v > 0xFFFFFFFFull) return Fail(data.line, "'" + t + "' does not fit in 32 bits");
            }
            const uint32_t value = static_cast<uint32_t>(v);
            node->type = REG_DWORD;
            // Stores the number as its four bytes in the machine's own order, the form a REG_DWORD
            // has in memory.
            node->data.assign(reinterpret_cast<const char*>(&value), 4);
        } else {
            const std::string& t = data.text;
            // The even length also makes t[i + 1] valid in the loop below. Empty text passes and
            // gives a value of no bytes.
            if (t.size() % 2 != 0) return Fail(data.line, "binary data needs an even number of hexadecimal digits");
            node->type = REG_BINARY;
            node->data.clear();
            for (size_t i = 0; i < t.size(); i += 2) {
                if (!std::isxdigit(static_cast<unsigned char>(t[i])) ||
                    !std::isxdigit(static_cast<unsigned char>(t[i + 1])))
                    return Fail(data.line, "binary data needs hexadecimal digits, found '" + t + "'");
                // Both characters are known to be hexadecimal digits by now, so std::stoi cannot
                // throw. "0aFF" becomes the two bytes 0A and FF.
                node->data.push_back(static_cast<char>(std::stoi(t.substr(i, 2), nullptr, 16)));
            }
        }
        return true;
    }

    // Keys and values up to the closing brace of the enclosing block.
    bool ParseKeys(std::vector<Node>* nodes, size_t depth = 0) {
        // As deep as registry keys can be nested.
        if (depth > 512) return Fail(m_tokens[m_pos - 1].line, "keys nested deeper than 512 levels");
        while (true) {
            // Entered with m_pos just past the opening brace, which is why the depth error above
            // can look at the token before it. A root's block has depth 0 and each nested block
            // adds one; the limit bounds this recursion and that of the functions that later walk
            // the tree.
            if (m_pos >= m_tokens.size()) return Fail(LastLine(), "expected '}' before the end of the script");
            if (AtSymbol("}")) {
                ++m_pos;
                return true;
            }
            Node node;
            const Token& first = m_tokens[m_pos];
            node.line = first.line;
            // Keywords are tested before names, so a key really called Delete, val, NoRemove or
            // ForceRemove has to be quoted in the script.
            if (IsKeyword(first, "Delete")) {
                ++m_pos;
                node.kind = Node::DeleteNode;
                if (!TakeName("a key name after Delete", &node.name, &node.line, true)) return false;
                // Without this test a '{' or '=' after the name would be read as the next entry,
                // with a message that hides the real mistake.
                if (AtSymbol("=") || AtSymbol("{"))
                    return Fail(m_tokens[m_pos].line, "a Delete entry takes neither a value nor subkeys");
                nodes->push_back(std::move(node));
                continue;
            }
            if (IsKeyword(first, "val")) {
                ++m_pos;
                node.kind = Node::ValueNode;
                if (!TakeName("a value name after val", &node.name, &node.line)) return false;
                if (!Expect("=", "after the value name " + node.name)) return false;
                if (!ParseData(&node)) return false;
                if (AtSymbol("{")) return Fail(m_tokens[m_pos].line, "a named value cannot have subkeys");
                nodes->push_back(std::move(node));
                continue;
            }
            if (IsKeyword(first, "NoRemove")) {
                node.flag = Node::NoRemove;
                ++m_pos;
            } else if (IsKeyword(first, "ForceRemove")) {
                node.flag = Node::ForceRemove;
                ++m_pos;
            }
            // Reached with or without a flag word. The value and the block that may follow are
            // independent: a key can have either, both in this order, or neither.
            if (!TakeName("a key name", &node.name, &node.line, true)) return false;
            if (AtSymbol("=")) {
                ++m_pos;
                if (!ParseData(&node)) return false;
            }
            if (AtSymbol("{")) {
                ++m_pos;
                if (!ParseKeys(&node.children, depth + 1)) return false;
            }
            nodes->push_back(std::move(node));
        }
    }

    // Held by reference, so the list must outlive the parser. m_pos is the index of the next
    // unread token and equals the size at the end of the script.
    const std::vector<Token>& m_tokens;
    std::string* m_error;
    size_t m_pos = 0;
};

// The whole script read into its tree: expanded, split into tokens and parsed.
bool Parse(const std::string& script, const std::map<std::string, std::string>& replacements,
           std::vector<RootBlock>* roots, std::string* error) {
    std::string text;
    std::vector<unsigned> lines;
    std::vector<Token> tokens;
    // The parser may be built on the still empty list because it keeps a reference and reads
    // nothing until ParseScript. The && chain below sets the order: each stage needs the full
    // output of the one before, and the first to fail leaves its message in *error.
    Parser parser(tokens, error);
    return Expand(script, replacements, &text, &lines, error) && Tokenize(text, lines, &tokens, error) &&
           parser.ParseScript(roots);
}

// A key's path below its root, from its parent's.
std::string SubkeyPath(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "\\" + name;
}

// Turns a registry status into the caller's HRESULT and message together. Status 5, access denied,
// becomes 0x80070005.
HRESULT Failed(LSTATUS status, const Node& node, const std::string& what, std::string* error) {
    *error = LineText(node.line) + "registry error " + std::to_string(status) + " " + what + " '" + node.name + "'";
    return HRESULT_FROM_WIN32(status);
}

// Works depth first in script order, so a Delete entry takes effect before the entries that follow
// it in its block. On failure, what was already written stays; undoing it is left to the caller,
// for whom ChangedKeys lists the keys involved.
HRESULT RegisterNodes(HKEY parent, const std::vector<Node>& nodes, std::string* error) {
    for (const auto& node : nodes) {
        if (node.kind == Node::DeleteNode) {
            const LSTATUS status = platform::DeleteRegistryTree(parent, node.name);
            // A key that is not there is already in the wanted state, as on a first registration.
            if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
                return Failed(status, node, "deleting key", error);
            continue;
        }
        if (node.kind == Node::ValueNode) {
            const LSTATUS status = platform::SetRegistryValue(parent, node.name, node.type, node.data);
            if (status != ERROR_SUCCESS) return Failed(status, node, "setting value", error);
            continue;
        }
        // Must come before the key is created: the other order would delete the new key, and
        // without the deletion old values and subkeys would survive.
        if (node.flag == Node::ForceRemove) {
            const LSTATUS status = platform::DeleteRegistryTree(parent, node.name);
            if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
                return Failed(status, node, "deleting key", error);
        }
        HKEY key = nullptr;
        LSTATUS status = platform::CreateRegistryKey(parent, node.name, &key);
        if (status != ERROR_SUCCESS) return Failed(status, node, "creating key", error);
        if (node.hasValue) {
            // An empty value name stands for the key's default value.
            status = platform::SetRegistryValue(key, std::string(), node.type, node.data);
            if (status != ERROR_SUCCESS) {
                RegCloseKey(key);
                return Failed(status, node, "setting the default value of", error);
            }
        }
        const HRESULT hr = RegisterNodes(key, node.children, error);
        // Closed before the result is looked at, so a failure among the children does not leave
        // this handle open.
        RegCloseKey(key);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Carries on past failures: whatever can be removed is removed. `path` is the parent's below
// its root; keys listed in `left` stay with everything below them.
void UnregisterNodes(HKEY parent, HKEY root, const std::string& path, const std::vector<Node>& nodes,
                     const std::vector<std::pair<HKEY, std::string>>& left) {
    // The walk goes below a key only if it is marked NoRemove; the rest go with their whole
    // subtree. Registry results are not reported, so the caller learns nothing of what stayed.
    for (const auto& node : nodes) {
        // Registering deleted this key and kept no copy, so there is nothing to undo.
        if (node.kind == Node::DeleteNode) continue;
        // Met only straight below a root or in a NoRemove key, which stay themselves and so must
        // have the script's named values taken out one by one.
        if (node.kind == Node::ValueNode) {
            platform::DeleteRegistryValue(parent, node.name);
            continue;
        }
        const std::string child = SubkeyPath(path, node.name);
        // Tested before both the deletion and the descent, so a match spares the key and its
        // contents. The full path below the root is compared, and the root too, as the same path
        // can exist under two roots.
        if (std::any_of(left.begin(), left.end(), [&](const std::pair<HKEY, std::string>& key) {
                return key.first == root && SameWord(child, key.second.c_str());
            }))
            continue;
        if (node.flag != Node::NoRemove) {
            platform::DeleteRegistryTree(parent, node.name);
            continue;
        }
        HKEY key = nullptr;
        // A container that is missing or cannot be opened is passed over with everything the
        // script lists in it.
        if (platform::OpenRegistryKey(parent, node.name, &key) != ERROR_SUCCESS) continue;
        UnregisterNodes(key, root, child, node.children, left);
        RegCloseKey(key);
    }
}

// For HKCR { NoRemove CLSID { ForceRemove Sub { ... } } } this records CLSID with false, its own
// values only, and CLSID\Sub with true, its whole subtree. It stops descending at a true entry
// because that already covers what lies below. Delete entries count as true as well, since
// registering removes the entire key.
void CollectChangedKeys(HKEY root, const std::string& path, const std::vector<Node>& nodes,
                        std::vector<platform::ChangedKey>* keys) {
    bool valuesHere = false;
    for (const auto& node : nodes) {
        if (node.kind == Node::ValueNode) {
            valuesHere = true;
            continue;
        }
        const std::string child = SubkeyPath(path, node.name);
        if (node.kind == Node::KeyNode && node.flag == Node::NoRemove) {
            keys->push_back({root, child, false});
            CollectChangedKeys(root, child, node.children, keys);
        } else {
            keys->push_back({root, child, true});
        }
    }
    // Named values straight below a root (a NoRemove key records its own already).
    if (valuesHere && path.empty()) keys->push_back({root, path, false});
}

// Flattens the tree into a list. Named values get no entry of their own: the loop over a key's
// children gathers them into that key's record, while child keys and Delete entries only set
// hasSubkeys there and are listed by the recursion.
void DescribeNodes(HKEY root, const std::string& path, const std::vector<Node>& nodes, std::vector<ScriptKey>* keys) {
    for (const auto& node : nodes) {
        if (node.kind == Node::ValueNode) continue;
        ScriptKey key;
        key.root = root;
        key.path = SubkeyPath(path, node.name);
        key.deletes = node.kind == Node::DeleteNode;
        key.noRemove = node.flag == Node::NoRemove;
        key.forceRemove = node.flag == Node::ForceRemove;
        if (node.hasValue) key.values.push_back({std::string(), node.type, node.data});
        for (const auto& child : node.children) {
            if (child.kind == Node::ValueNode)
                key.values.push_back({child.name, child.type, child.data});
            else
                key.hasSubkeys = true;
        }
        const std::string keyPath = key.path;  // the list grows below
        keys->push_back(std::move(key));
        DescribeNodes(root, keyPath, node.children, keys);
    }
}

}  // namespace

// Adding a name again, in any case, replaces its earlier text.
void Registrar::AddReplacement(const std::string& name, const std::string& text) { m_replacements[Upper(name)] = text; }

void Registrar::LeaveOnUnregister(HKEY root, const std::string& path) { m_left.emplace_back(root, path); }

HRESULT Registrar::Register(const std::string& script, std::string* error) { return Run(script, true, error); }

HRESULT Registrar::Unregister(const std::string& script, std::string* error) { return Run(script, false, error); }

// Touches no registry key. Results are appended to *keys, which is not cleared first.
HRESULT Registrar::ChangedKeys(const std::string& script, std::vector<platform::ChangedKey>* keys, std::string* error) {
    std::string scratch;
    // The error pointer is optional here, but Parse and its helpers write through it unchecked, so
    // null is swapped for a local string.
    if (error == nullptr) error = &scratch;
    error->clear();
    try {
        std::vector<RootBlock> roots;
        if (!Parse(script, m_replacements, &roots, error)) return E_FAIL;
        for (const auto& block : roots) CollectChangedKeys(block.root, std::string(), block.children, keys);
        return S_OK;
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
        return E_OUTOFMEMORY;
    }
}

// Appends to *keys as ChangedKeys does, and leaves it as it was on a syntax error because the
// script is parsed in full first.
HRESULT Registrar::Describe(const std::string& script, std::vector<ScriptKey>* keys, std::string* error) {
    std::string scratch;
    if (error == nullptr) error = &scratch;
    error->clear();
    try {
        std::vector<RootBlock> roots;
        if (!Parse(script, m_replacements, &roots, error)) return E_FAIL;
        for (const auto& block : roots) DescribeNodes(block.root, std::string(), block.children, keys);
        return S_OK;
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
        return E_OUTOFMEMORY;
    }
}

// The shared body of Register and Unregister. Parsing comes first in both modes, so even
// unregistering fails with E_FAIL on a bad script; once the script is read, unregistering gives
// S_OK whatever the registry calls return.
HRESULT Registrar::Run(const std::string& script, bool registering, std::string* error) {
    std::string scratch;
    if (error == nullptr) error = &scratch;
    // Clears any message left from an earlier call, so after success the text is empty.
    error->clear();
    std::vector<RootBlock> roots;
    try {
        if (!Parse(script, m_replacements, &roots, error)) return E_FAIL;
        if (!registering) {
            for (const auto& block : roots)
                UnregisterNodes(block.root, block.root, std::string(), block.children, m_left);
            return S_OK;
        }
        for (const auto& block : roots) {
            // Blocks are applied in order, and a failure in one keeps the later ones from being
            // started.
            const HRESULT hr = RegisterNodes(block.root, block.children, error);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
        return E_OUTOFMEMORY;
    }
}

// The inverse of what Tokenize does inside quotes: O'Neil becomes O''Neil here and is read back as
// O'Neil. Apply it once only, as a second pass would leave doubled quotes in the name.
std::string DoubleQuotes(const std::string& text) {
    std::string out;
    for (char c : text) {
        out.push_back(c);
        if (c == '\'') out.push_back('\'');
    }
    return out;
}

}  // namespace com_server
