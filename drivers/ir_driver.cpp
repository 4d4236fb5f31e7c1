// Base implementations of the driver operations: identity, status text and listener, options.
#include "drivers/ir_driver.h"

IRDriver::~IRDriver() = default;

IRDriverIdent IRDriver::GetIdent() { return IRDriverIdent(GetIdentString()); }

std::string IRDriver::GetStatus() {
    platform::LockGuard guard(m_statusLock);
    return m_status;
}

void IRDriver::SetStatus(std::string text) {
    platform::LockGuard guard(m_statusLock);
    m_status = std::move(text);
    if (m_statusCallback != nullptr) {
        // The listener gets its own copy: it may re-enter and change the status meanwhile.
        const std::string copy = m_status;
        m_statusCallback->OnDriverStatus(copy.c_str());
    }
}

void IRDriver::SetStatusCallback(DriverStatusCallback* callback) {
    platform::LockGuard guard(m_statusLock);
    m_statusCallback = callback;
}

bool IRDriver::SupportsOptions() { return false; }
uint32_t IRDriver::GetNumOptions() { return 0; }
const char* IRDriver::GetOptionName(uint32_t) { return nullptr; }
uint32_t IRDriver::GetOption() { return 0; }
bool IRDriver::SetOption(uint32_t) { return true; }
