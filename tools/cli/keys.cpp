// `tovarra keys`: the key names a key file can use, and which of them a key file binds.
#include <algorithm>
#include <map>
#include <vector>

#include "keymap/key_vocabulary.h"
#include "tools/cli/bindings.h"
#include "tools/cli/command.h"
#include "tools/cli/console.h"

namespace cli {

namespace {

int ListVocabulary(Console& out) {
    for (size_t i = 0; i < keymap::IrvkCount(); ++i) {
        std::string line = Format("%-24s 0x%X", keymap::IrvkName(i), static_cast<unsigned>(keymap::IrvkCode(i)));
        if (keymap::IrvkCode(i) == 0) line += "  (no key: an entry naming it binds nothing)";
        out.Line(line);
    }
    return kExitOk;
}

// Entries read before a bad line are still listed, but the exit status is kExitOk only when the
// file was read to its end and binds at least one raw code.
int ListBound(const std::string& path, Console& out) {
    KeyFileContents contents;
    std::string error;
    if (!ReadBindings(path, &contents, &error)) {
        Error("keys", path + ": " + error);
        return kExitProblems;
    }
    // The receiver's bindings, shown by key in table order and, for one key, by line.
    std::map<uint32_t, size_t> order;
    // emplace keeps the first index for a code, so a code that two names share ranks at its
    // earlier place in the table.
    for (size_t i = 0; i < keymap::IrvkCount(); ++i) order.emplace(keymap::IrvkCode(i), i);
    // These pointers refer into contents.bindings, which must stay unchanged until the listing is
    // done.
    std::vector<std::pair<uint64_t, const KeyBinding*>> bound;
    for (const auto& b : contents.bindings) bound.emplace_back(b.first, &b.second);
    auto rank = [&](const KeyBinding& b) {
        // A code the table doesn't have ranks at IrvkCount(), one past the last index, and so
        // sorts after the known keys.
        auto found = order.find(b.code);
        return std::make_pair(found != order.end() ? found->second : keymap::IrvkCount(), b.line);
    };
    std::stable_sort(bound.begin(), bound.end(),
                     [&](const auto& a, const auto& b) { return rank(*a.second) < rank(*b.second); });
    // Counts raw codes per key code; only its size is used, so a key bound to three raw codes
    // counts once.
    std::map<uint32_t, unsigned> keys;
    for (const auto& b : bound) {
        ++keys[b.second->code];
        out.Line(Format("%-24s 0x%-8X ", b.second->name.c_str(), static_cast<unsigned>(b.second->code)) +
                 FormatRawCode(b.first) + " (" + KeyFileNumbers(b.first) + ")  line " + std::to_string(b.second->line));
    }
    unsigned keyCount = 0;
    // Names with code 0 are left out, since an entry naming one binds nothing.
    for (size_t i = 0; i < keymap::IrvkCount(); ++i) keyCount += keymap::IrvkCode(i) != 0 ? 1 : 0;
    const size_t codes = contents.bindings.size();
    // With 50 keys in the vocabulary and 3 raw codes on 2 of them, this says 2 keys bound to 3 raw
    // codes, 48 not bound; the min keeps the unsigned subtraction from wrapping below zero.
    if (codes == 0)
        out.Line(path + ": binds no key");
    else
        out.Line(path + ": " + std::to_string(keys.size()) + (keys.size() == 1 ? " key" : " keys") + " bound to " +
                 std::to_string(codes) + (codes == 1 ? " raw code" : " raw codes") + ", " +
                 std::to_string(keyCount - std::min<size_t>(keys.size(), keyCount)) + " not bound");
    if (contents.stopped) {
        Error("keys", path + ":" + std::to_string(contents.stopLine) + ": reading stops here (" + contents.stopReason +
                          "); later entries bind nothing (see 'tovarra check " + path + "')");
        return kExitProblems;
    }
    return codes == 0 ? kExitProblems : kExitOk;
}

}  // namespace

int RunKeys(const Args& args) {
    if (!args.positional.empty()) return UsageError("keys", "unexpected argument '" + args.positional[0] + "'");
    Console out;
    if (args.Has("--bound")) return ListBound(args.Value("--bound"), out);
    return ListVocabulary(out);
}

}  // namespace cli
