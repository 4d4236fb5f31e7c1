// The key vocabulary: the IRVK_ key names with their key codes, and the keyboard VK_ names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace keymap {

// The code of the vocabulary name equal to this one (same length, same bytes: case counts and
// nothing is trimmed), from the IRVK table or else the keyboard table; 0 when none is equal,
// and for IRVK_UNKNOWN. Reads only constant data: safe from any thread, takes no lock.
uint32_t KeyCodeFromName(std::string_view name);
// As above for zero-terminated text; a null pointer yields 0.
uint32_t KeyCodeFromName(const char* name);

// The IRVK name of a key code ("IRVK_UNKNOWN" for 0), or null when no IRVK entry has it.
const char* KeyNameFromCode(uint32_t code);

// The IRVK table in its order: IrvkName(i) and IrvkCode(i) for i below IrvkCount().
size_t IrvkCount();
const char* IrvkName(size_t index);
uint32_t IrvkCode(size_t index);

// The keyboard key table in its order, likewise.
size_t VkCount();
const char* VkName(size_t index);
uint32_t VkCode(size_t index);

// The length of the longest name in either table: a longer name can match nothing.
constexpr size_t kLongestKeyName = 23;

}  // namespace keymap
