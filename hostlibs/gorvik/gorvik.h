// The host suite's settings library: integer and string values by section and key.
//
// The library's exports are plain C (no C++ object crosses its boundary), so a host built with
// another compiler can call it; the string-object forms the module uses are inline here, on top
// of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#if defined(_WIN32)
#if defined(GORVIK_BUILD)
#define GORVIK_API extern "C" __declspec(dllexport)
#else
#define GORVIK_API extern "C" __declspec(dllimport)
#endif
#else
#define GORVIK_API extern "C" __attribute__((visibility("default")))
#endif

// Base of the identities a client persists; a new identity is unset until given a value.
class Ident {
public:
    Ident() = default;
    Ident(const Ident&) = default;
    Ident& operator=(const Ident&) = default;
    virtual ~Ident() = default;

protected:
    bool m_unset = true;
};

// Values live in one INI file (see README, "Environment"). Sections and keys match exactly.
//
// True when the key exists and holds a decimal integer within 32 bits, which is then written to
// *value; otherwise *value is left unchanged.
GORVIK_API bool GV_GetIntA(const char* section, const char* key, int32_t* value);
// Creates or replaces the value. True when it was stored; false (and nothing written) when the
// section or key cannot be stored: empty, with blanks around it, holding '=', ']' or a line
// break, or a key beginning with ';', '#' or '['.
GORVIK_API bool GV_SetIntA(const char* section, const char* key, int32_t value);
// True when the key exists: its text's length is stored in *length and, when it fits with its
// terminating NUL in `size` bytes, the text in buffer. False (nothing written) when there is no
// such key.
GORVIK_API bool GV_GetStringBufferA(const char* section, const char* key, char* buffer, size_t size, size_t* length);
// Creates or replaces the value with `length` bytes of text. True when it was stored; false
// (and nothing written) for names as above or a text holding a line break or a NUL.
GORVIK_API bool GV_SetStringBufferA(const char* section, const char* key, const char* text, size_t length);

// True when the key exists, and *value is then replaced by its text; otherwise unchanged.
inline bool GV_GetTStringA(const char* section, const char* key, std::string* value) {
    if (value == nullptr) return false;
    std::vector<char> buffer(64);
    for (;;) {
        size_t length = 0;
        if (!GV_GetStringBufferA(section, key, buffer.data(), buffer.size(), &length)) return false;
        if (length < buffer.size()) {
            value->assign(buffer.data(), length);
            return true;
        }
        buffer.resize(length + 1);  // it grew in between: read it again
    }
}
// Creates or replaces the value with the string's text, as GV_SetStringBufferA.
inline bool GV_SetTStringA(const char* section, const char* key, const std::string* value) {
    return value != nullptr && GV_SetStringBufferA(section, key, value->data(), value->size());
}
