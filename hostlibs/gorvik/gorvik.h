// The host suite's settings library: integer and string values by section and key.
#pragma once

#include <cstdint>
#include <string>

#if defined(_WIN32)
#define GORVIK_API __declspec(dllimport)
#else
#define GORVIK_API __attribute__((visibility("default")))
#endif

// Base of the identities a client persists; a new identity is unset until given a value.
class GORVIK_API Ident {
public:
    Ident();
    Ident(const Ident&) = default;
    Ident& operator=(const Ident&) = default;
    virtual ~Ident();

protected:
    bool m_unset;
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
// True when the key exists, and *value is then replaced by its text; otherwise unchanged.
GORVIK_API bool GV_GetTStringA(const char* section, const char* key, std::string* value);
// Creates or replaces the value with the string's text. True when it was stored; false (and
// nothing written) for names as above or a text holding a line break or a NUL.
GORVIK_API bool GV_SetTStringA(const char* section, const char* key, const std::string* value);
