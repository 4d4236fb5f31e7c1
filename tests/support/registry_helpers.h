// Small readers and writers of the registry for the tests.
#pragma once

#include <string>
#include <vector>

#include "tovarra/wintypes.h"

bool KeyExists(HKEY root, const std::string& path);
// The text value (name "" is the default value); false when the key or value is missing.
bool ReadString(HKEY root, const std::string& path, const std::string& name, std::string* out);
LSTATUS WriteString(HKEY root, const std::string& path, const std::string& name, const std::string& value);
std::vector<std::string> SubkeyNames(HKEY root, const std::string& path);
std::vector<std::string> ValueNames(HKEY root, const std::string& path);
// Every key below root as "a\b\c", depth first, for comparing whole trees.
std::vector<std::string> AllKeys(HKEY root);
