// Resources on POSIX: the section the module attached to its image (each image carries its own
// copy of this code, and so its own section), read as LoadStringA reads a string table: at most
// the buffer's size less one character, into a zero-filled buffer.
#include "platform/resources.h"

#include <atomic>
#include <cstring>

#include "platform/resource_section.h"

namespace platform {
namespace {

std::atomic<const ResourceSection*> g_section{nullptr};

// LoadStringA's contract: copies at most size-1 characters, terminates, returns the length.
int LoadStringFrom(const ResourceSection* section, unsigned id, char* buffer, int size) {
    if (section == nullptr || size <= 0) return 0;
    for (size_t i = 0; i < section->stringCount; ++i) {
        const ResourceString& entry = section->strings[i];
        if (entry.id != id) continue;
        size_t n = std::strlen(entry.text);
        if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
        std::memcpy(buffer, entry.text, n);
        buffer[n] = '\0';
        return static_cast<int>(n);
    }
    return 0;
}

}  // namespace

AttachedResources::AttachedResources(const ResourceSection& section) {
    g_section.store(&section, std::memory_order_release);
}

AttachedResources::~AttachedResources() { g_section.store(nullptr, std::memory_order_release); }

std::string LoadResourceString(unsigned id) {
    char buffer[kResourceStringChars] = {};
    LoadStringFrom(g_section.load(std::memory_order_acquire), id, buffer, static_cast<int>(kResourceStringChars));
    return std::string(buffer);
}

bool LoadResourceData(const char* type, unsigned id, std::string* data) {
    const ResourceSection* section = g_section.load(std::memory_order_acquire);
    if (section == nullptr || type == nullptr) return false;
    for (size_t i = 0; i < section->dataCount; ++i) {
        const ResourceData& entry = section->data[i];
        if (entry.id == id && std::strcmp(entry.type, type) == 0) {
            *data = reinterpret_cast<const char*>(entry.bytes);
            return true;
        }
    }
    return false;
}

}  // namespace platform
