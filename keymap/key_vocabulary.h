// The key vocabulary: IRVK_ key names and their key codes, and the keyboard VK_ names.
#pragma once

#include <cstdint>

// The code of the first vocabulary name equal to this one (exact, case-sensitive), searching
// the IRVK table and then the keyboard table; 0 when none is equal. Safe from any thread.
uint32_t KeyCodeFromName(const char* name);

// The IRVK name of a key code, or null when no IRVK entry has it (0 gives "IRVK_UNKNOWN").
const char* KeyNameFromCode(uint32_t code);
