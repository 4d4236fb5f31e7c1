// Placeholder settings store: holds nothing yet.
#include "hostlibs/gorvik/gorvik.h"

Ident::Ident() : m_unset(true) {}
Ident::~Ident() = default;

bool GV_GetIntA(const char*, const char*, int32_t*) { return false; }
bool GV_SetIntA(const char*, const char*, int32_t) { return false; }
bool GV_GetTStringA(const char*, const char*, std::string*) { return false; }
bool GV_SetTStringA(const char*, const char*, const std::string*) { return false; }
