// The IRVK_ key that a name of another vocabulary stands for: the key names of other tools'
// tables (lircd's KEY_POWER, KEY_OK) and the short forms remotes print on their buttons (VOLUP,
// CHUP, FFWD).
#pragma once

#include <string>

namespace cli {

// The IRVK_ name `name` stands for, with case, underscores and a KEY_, BTN_ or IRVK_ prefix left
// out: the key of the same name ("KEY_PLAY", "play", "Volume_Up"), else the key a synonym or
// short form names ("KEY_POWER" and "PWR": IRVK_OFF; "OK": IRVK_ENTER; "VOLUP":
// IRVK_VOLUMEUP). Empty when it stands for no key, or for more than one (KEY_PLAYPAUSE).
std::string IrvkForOtherName(const std::string& name);

// Only the synonyms and short forms: empty for a name that is an IRVK_ key's own when folded.
std::string IrvkSynonym(const std::string& name);

}  // namespace cli
