// Narrow text (UTF-8 on POSIX, the ANSI code page on Win32) to and from UTF-16 and BSTRs. The one
// set of conversions the module, the runtime, the tools and the tests all use.
#pragma once

#include <cstddef>
#include <string>

#include "tovarra/wintypes.h"

namespace platform {

// Text of OLECHARs: UTF-16 code units (char16_t on POSIX, wchar_t on Win32).
using WideString = std::basic_string<OLECHAR>;

// Stores a newly allocated BSTR of the text in *out (the caller owns it) and returns S_OK;
// on a failed allocation stores null and returns E_OUTOFMEMORY.
HRESULT NarrowToBstr(const std::string& text, BSTR* out);

// Converts zero-terminated UTF-16 text (up to its first NUL) to narrow text. A null pointer
// gives the empty text. Characters without a narrow form become '?'.
std::string WideToNarrow(const OLECHAR* text);
// The same for `length` code units (a BSTR's SysStringLen), NULs included.
std::string WideToNarrow(const OLECHAR* text, size_t length);
// Converts zero-terminated UTF-16 text only when every character has its own narrow form; false
// (and *out unspecified) otherwise, for instance for a lone surrogate.
bool WideToNarrowExact(const OLECHAR* text, std::string* out);

// Converts a zero-terminated UTF-16 file name (up to its first NUL) to the narrow name the
// system's file functions take. False when it has no narrow form that names the same file: on
// POSIX, where '?' may stand in a name, a character without a UTF-8 form (a lone surrogate) is
// not replaced, since the replacement would name another file; on Windows, where '?' cannot
// stand in a file name, such characters become '?' as WideToNarrow makes them.
bool WideToFileName(const OLECHAR* text, std::string* out);

// Narrow text to UTF-16 code units (without a terminator). Bytes that do not form a character
// become U+FFFD.
WideString NarrowToWide(const std::string& text);

}  // namespace platform
