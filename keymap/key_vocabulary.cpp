// Placeholder vocabulary.
#include "keymap/key_vocabulary.h"

uint32_t KeyCodeFromName(const char*) { return 0; }
const char* KeyNameFromCode(uint32_t) { return nullptr; }
