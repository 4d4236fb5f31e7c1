// Other vocabularies' names for the IRVK_ keys: a table of synonyms and short forms.
#include "tools/cli/key_synonyms.h"

#include <cctype>

#include "keymap/key_vocabulary.h"

namespace cli {

namespace {

// `name` in capitals without underscores, and without the prefix of a known vocabulary; for a
// BTN_ name *button is set (its LEFT is a mouse button, not an arrow).
std::string FoldedOwnPart(const std::string& name, bool* button) {
    std::string f;
    for (char c : name)
        if (c != '_') f += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    *button = false;
    for (const char* prefix : {"IRVK", "KEY", "BTN"}) {
        const std::string p(prefix);
        if (f.size() > p.size() && f.compare(0, p.size(), p) == 0) {
            *button = p == "BTN";
            return f.substr(p.size());
        }
    }
    return f;
}

struct Synonym {
    const char* other;  // folded, without prefix
    const char* key;    // the IRVK_ name without IRVK_
};

// Names lircd's remote files (the Linux input KEY_ names) and remotes' buttons use for keys the
// vocabulary calls otherwise. A name that stands for two keys (PLAYPAUSE) is left out.
constexpr Synonym kSynonyms[] = {
    {"POWER", "OFF"},
    {"POWER2", "OFF"},
    {"PWR", "OFF"},
    {"OK", "ENTER"},
    {"SELECT", "ENTER"},
    {"EXIT", "BACK"},
    {"ESC", "BACK"},
    {"REWIND", "FASTBACKWARD"},
    {"REW", "FASTBACKWARD"},
    {"RWD", "FASTBACKWARD"},
    {"FFWD", "FASTFORWARD"},
    {"FF", "FASTFORWARD"},
    {"FASTFWD", "FASTFORWARD"},
    {"NEXT", "SKIPFORWARD"},
    {"NEXTSONG", "SKIPFORWARD"},
    {"PREVIOUS", "SKIPBACKWARD"},
    {"PREV", "SKIPBACKWARD"},
    {"PREVIOUSSONG", "SKIPBACKWARD"},
    {"INFO", "EPGPROGRAMINFO"},
    {"GUIDE", "EPG"},
    {"VOLUP", "VOLUMEUP"},
    {"VOL+", "VOLUMEUP"},
    {"VOLDOWN", "VOLUMEDOWN"},
    {"VOLDN", "VOLUMEDOWN"},
    {"VOL-", "VOLUMEDOWN"},
    {"CHUP", "CHANNELUP"},
    {"CH+", "CHANNELUP"},
    {"CHDOWN", "CHANNELDOWN"},
    {"CHDN", "CHANNELDOWN"},
    {"CH-", "CHANNELDOWN"},
    {"REC", "RECORD"},
    {"EJECTCD", "EJECT"},
    {"EJECTCLOSECD", "EJECT"},
    {"PLAYCD", "PLAY"},
    {"PAUSECD", "PAUSE"},
    {"STOPCD", "STOP"},
    {"SETUP", "SETTINGS"},
    {"SAT", "SATELLITE"},
    {"NUMERIC0", "0"},
    {"NUMERIC1", "1"},
    {"NUMERIC2", "2"},
    {"NUMERIC3", "3"},
    {"NUMERIC4", "4"},
    {"NUMERIC5", "5"},
    {"NUMERIC6", "6"},
    {"NUMERIC7", "7"},
    {"NUMERIC8", "8"},
    {"NUMERIC9", "9"},
};

// The mouse buttons of the BTN_ names.
constexpr Synonym kButtons[] = {
    {"LEFT", "LBUTTONDOWN"},
    {"RIGHT", "RBUTTONDOWN"},
    {"MIDDLE", "MBUTTONDOWN"},
};

// The IRVK_ key whose name, after IRVK_, folds to `own`; empty when none does.
std::string KeyFoldedAs(const std::string& own) {
    for (size_t i = 0; i < keymap::IrvkCount(); ++i) {
        if (keymap::IrvkCode(i) == 0) continue;  // IRVK_UNKNOWN binds nothing
        std::string folded;
        for (const char* p = keymap::IrvkName(i) + 5; *p != '\0'; ++p)
            if (*p != '_') folded += *p;
        if (folded == own) return keymap::IrvkName(i);
    }
    return std::string();
}

std::string SynonymOf(const std::string& own, bool button) {
    if (button) {
        for (const Synonym& s : kButtons)
            if (own == s.other) return std::string("IRVK_") + s.key;
        return std::string();
    }
    for (const Synonym& s : kSynonyms)
        if (own == s.other) return std::string("IRVK_") + s.key;
    return std::string();
}

}  // namespace

std::string IrvkSynonym(const std::string& name) {
    bool button = false;
    const std::string own = FoldedOwnPart(name, &button);
    if (own.empty() || (!button && !KeyFoldedAs(own).empty())) return std::string();
    return SynonymOf(own, button);
}

std::string IrvkForOtherName(const std::string& name) {
    bool button = false;
    const std::string own = FoldedOwnPart(name, &button);
    if (own.empty()) return std::string();
    if (!button) {
        const std::string same = KeyFoldedAs(own);
        if (!same.empty()) return same;
    }
    return SynonymOf(own, button);
}

}  // namespace cli
