// Resources on Win32: the string table and data resources compiled into the image this code is
// part of (the module DLL, or a program that carries its own), found by the address of this code.
#include "platform/resources.h"

#include <windows.h>

#include <cstring>

namespace platform {
namespace {

// The image holding this very function: its allocation base is the image's instance handle.
HINSTANCE FindOwnInstance() {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<LPCVOID>(&FindOwnInstance), &info, sizeof info) == 0) return nullptr;
    return static_cast<HINSTANCE>(info.AllocationBase);
}

// Found once and kept: the image does not move while its code runs.
HINSTANCE OwnInstance() {
    static const HINSTANCE instance = FindOwnInstance();
    return instance;
}

}  // namespace

std::string LoadResourceString(unsigned id) {
    // LoadStringA copies at most the buffer's size less one character and terminates; when there
    // is no such string it writes nothing, and the zero-filled buffer reads as empty.
    char buffer[kResourceStringChars] = {};
    const HINSTANCE instance = OwnInstance();
    if (instance != nullptr) LoadStringA(instance, id, buffer, static_cast<int>(kResourceStringChars));
    return std::string(buffer);
}

bool LoadResourceData(const char* type, unsigned id, std::string* data) {
    const HINSTANCE instance = OwnInstance();
    if (instance == nullptr || type == nullptr || data == nullptr) return false;
    const HRSRC found = FindResourceA(instance, MAKEINTRESOURCEA(id), type);
    if (found == nullptr) return false;
    const HGLOBAL loaded = LoadResource(instance, found);
    if (loaded == nullptr) return false;
    // A resource is part of the mapped image: nothing to unlock or free.
    const char* bytes = static_cast<const char*>(LockResource(loaded));
    const DWORD size = SizeofResource(instance, found);
    if (bytes == nullptr) return false;
    // Text resources are often stored with their terminating NUL (or padded with NULs).
    const void* nul = std::memchr(bytes, '\0', size);
    data->assign(bytes, nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - bytes) : size);
    return true;
}

}  // namespace platform
