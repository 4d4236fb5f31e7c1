// Resources brought as data, for systems whose images carry no resource section (POSIX): the
// module defines its string table and data resources as a section and attaches it to itself
// while it is loaded, and the resource functions of platform/resources.h read from it. On Win32
// the resources are compiled into the image and this is not used.
#pragma once

#include <cstddef>

namespace platform {

struct ResourceString {
    unsigned id;
    const char* text;
};

struct ResourceData {
    const char* type;  // "REGISTRY", "TYPELIB"
    unsigned id;
    const unsigned char* bytes;  // terminated by a NUL
};

struct ResourceSection {
    const ResourceString* strings;
    size_t stringCount;
    const ResourceData* data;
    size_t dataCount;
};

// Attaches the section to the image this code is part of for the object's life: make one object
// of static storage duration beside the section's data. One section per image.
class AttachedResources {
public:
    explicit AttachedResources(const ResourceSection& section);
    ~AttachedResources();
    AttachedResources(const AttachedResources&) = delete;
    AttachedResources& operator=(const AttachedResources&) = delete;
};

}  // namespace platform
