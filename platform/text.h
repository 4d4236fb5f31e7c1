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

// File names are narrow text of their own: UTF-8 on every system, so that a name Windows holds in
// UTF-16 keeps every character (the file functions of this layer take them so, and on Windows
// call the system's wide functions). They are not the ANSI text of Windows' narrow interfaces.

// Converts a zero-terminated UTF-16 file name (up to its first NUL) to a file name. False when a
// character has no UTF-8 form (a lone surrogate): a stand-in would name another file.
bool WideToFileName(const OLECHAR* text, std::string* out);
// Stores a newly allocated BSTR of the file name, every character as it is, in *out (the caller
// owns it) and returns S_OK; on a failed allocation stores null and returns E_OUTOFMEMORY.
HRESULT FileNameToBstr(const std::string& fileName, BSTR* out);
// A file name as narrow text, for an interface that takes only that (the settings library's
// strings): the name itself when every character has a narrow form; on Windows otherwise the
// short (8.3) form of the existing file or folder, when it has one that converts. False when
// neither names it.
bool FileNameToNarrow(const std::string& fileName, std::string* out);
// Narrow text (from such an interface) as a file name.
std::string NarrowToFileName(const std::string& text);

// Narrow text to UTF-16 code units (without a terminator). Bytes that do not form a character
// become U+FFFD.
WideString NarrowToWide(const std::string& text);

}  // namespace platform
