// Driver identity: comparison, copying and persistence.
#include "drivers/ir_driver_ident.h"

#include <utility>

namespace drivers {

// Keeps a driver's identifier and moves it to and from the settings store. Construction from text,
// Assign and a successful Load mark it set, and Save writes only then.
IRDriverIdent::IRDriverIdent(std::string text) : m_text(std::move(text)) { m_unset = false; }

IRDriverIdent::~IRDriverIdent() = default;

IRDriverIdent& IRDriverIdent::Assign(const IRDriverIdent& other) {
    if (&other == this) return *this;
    m_text = other.m_text;
    // Set even when the source is unset, so a later Save does write.
    m_unset = false;
    return *this;
}

bool IRDriverIdent::Equals(const IRDriverIdent& other) const { return m_text == other.m_text; }

bool IRDriverIdent::Save(const char* section, const char* key) const {
    if (m_unset) return true;
    return GV_SetTStringA(section, key, &m_text);
}

bool IRDriverIdent::Load(const char* section, const char* key) {
    if (!GV_GetTStringA(section, key, &m_text)) return false;
    m_unset = false;
    return true;
}

}  // namespace drivers
