// Narrow text (UTF-8 on POSIX, the ANSI code page on Win32) to and from BSTRs.
#pragma once

#include <string>

#include "tovarra/wintypes.h"

namespace platform {

// Stores a newly allocated BSTR of the text in *out (the caller owns it) and returns S_OK;
// on a failed allocation stores null and returns E_OUTOFMEMORY.
HRESULT NarrowToBstr(const std::string& text, BSTR* out);

// Converts zero-terminated UTF-16 text (up to its first NUL) to narrow text. A null pointer
// gives the empty text. Characters without a narrow form become '?'.
std::string WideToNarrow(const OLECHAR* text);

// Narrow text to UTF-16 code units (without a terminator).
std::u16string NarrowToWide(const std::string& text);

}  // namespace platform
