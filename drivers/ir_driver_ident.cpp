// Driver identity: comparison, copying and persistence with the older integer fallback.
#include "drivers/ir_driver_ident.h"

#include <utility>

#include "drivers/irman/irman_driver.h"
#include "drivers/null_ir_driver.h"

IRDriverIdent::IRDriverIdent(std::string text) : m_text(std::move(text)) { m_unset = false; }

IRDriverIdent::~IRDriverIdent() = default;

IRDriverIdent& IRDriverIdent::Assign(const IRDriverIdent& other) {
    if (&other == this) return *this;
    m_text = other.m_text;
    m_unset = false;
    return *this;
}

bool IRDriverIdent::Equals(const IRDriverIdent& other) const { return m_text == other.m_text; }

bool IRDriverIdent::Save(const char* section, const char* key) const {
    if (m_unset) return true;
    return GV_SetTStringA(section, key, &m_text);
}

bool IRDriverIdent::Load(const char* section, const char* key) {
    if (GV_GetTStringA(section, key, &m_text)) {
        m_unset = false;
        return true;
    }
    // The older form held the COM port the receiver was plugged into, 0 for none.
    int32_t port = 0;
    if (!GV_GetIntA("Remote Control", "Receiver Com Port Number", &port)) return false;
    if (port == 0) {
        NullIRDriver driver;
        m_text = driver.GetIdentString();
    } else {
        IRManDriver driver;
        m_text = driver.GetIdentString();
    }
    m_unset = false;
    return true;
}
