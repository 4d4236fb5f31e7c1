// Reads what type-library registration on POSIX needs from an interface description (the module
// carries its description as its type library): the library's and interfaces' attributes and
// names. Method bodies are skipped.
#pragma once

#include <string>
#include <vector>

#include "tovarra/wintypes.h"

namespace platform {

struct IdlInterface {
    std::string name;
    GUID iid{};
    std::string helpString;
};

struct IdlLibrary {
    std::string name;
    GUID libid{};
    unsigned short majorVersion = 0;
    unsigned short minorVersion = 0;
    unsigned lcid = 0;
    std::string helpString;
    std::vector<IdlInterface> interfaces;  // every interface with a uuid, in order
    std::vector<std::string> coclasses;
};

// False with *error (naming the line) when the text has no library or a malformed attribute.
bool ReadIdl(const std::string& text, IdlLibrary* library, std::string* error);

}  // namespace platform
