// The registry with names and text in UTF-8, as file names are here, on every system: on Windows
// through the system's wide functions, so a value naming a file keeps every character (the ANSI
// functions would lose what the code page lacks); on POSIX the runtime's registry is UTF-8.
#pragma once

#include <string>

#include "tovarra/wintypes.h"

namespace platform {

// Creates (or opens) parent\name with all access; the caller closes *key with RegCloseKey.
LSTATUS CreateRegistryKey(HKEY parent, const std::string& name, HKEY* key);
// Opens parent\name (an empty name: parent itself again) with all access.
LSTATUS OpenRegistryKey(HKEY parent, const std::string& name, HKEY* key);
// Sets the value `name` ("" for the default value): REG_SZ data is text, stored with its
// terminator; data of any other type is stored as its bytes.
LSTATUS SetRegistryValue(HKEY key, const std::string& name, DWORD type, const std::string& data);
LSTATUS DeleteRegistryValue(HKEY key, const std::string& name);
// Deletes parent\name with everything below it.
LSTATUS DeleteRegistryTree(HKEY parent, const std::string& name);
// The text value `name` of root\path; ERROR_FILE_NOT_FOUND when the key or the value is missing,
// ERROR_INVALID_DATA when it is not text.
LSTATUS ReadRegistryText(HKEY root, const std::string& path, const std::string& name, std::string* text);

// 64-bit Windows keeps the classes of 32-bit and of 64-bit programs in two views of the registry,
// but the keys beside HKEY_CLASSES_ROOT\CLSID (ProgIDs, component categories) in one, which both
// see. True when the view this code does not run in has the key HKEY_CLASSES_ROOT\path (so a
// server of the other architecture is registered there); always false where the registry has
// one view (POSIX, 32-bit Windows).
bool OtherViewHasClassesKey(const std::string& path);

}  // namespace platform
