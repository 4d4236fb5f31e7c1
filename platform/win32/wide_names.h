// File names (UTF-8, as the rest of the tree holds them) to and from the UTF-16 that the
// system's wide functions take, for the Windows implementations of the platform layer.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// The UTF-16 form of a file name; empty for an empty name or one that is not UTF-8 (which names
// no file).
std::wstring WideName(const std::string& name);
// The file name of UTF-16 text; false (and *out empty) when a character has no UTF-8 form.
bool Utf8Name(const wchar_t* text, size_t length, std::string* out);
// The same for zero-terminated text the system handed out; empty when it does not convert.
std::string Utf8Name(const wchar_t* text);

// The short (8.3) form of the path of an existing file or folder; empty when the system gives
// none. Where the volume keeps no short names the system gives the path as it is.
std::wstring ShortPathName(const std::wstring& path);

}  // namespace platform
