// Base implementations of the driver operations: identity, status text and listener, options.
#include "drivers/ir_driver.h"

namespace drivers {

namespace {
// How deep the calling thread is in status listeners' calls.
thread_local int t_notifyDepth = 0;

class NotifyScope {
public:
    NotifyScope() { ++t_notifyDepth; }
    ~NotifyScope() { --t_notifyDepth; }
    NotifyScope(const NotifyScope&) = delete;
    NotifyScope& operator=(const NotifyScope&) = delete;
};
}  // namespace

bool IRDriver::NotifyingHere() { return t_notifyDepth > 0; }

IRDriver::~IRDriver() = default;

IRDriverIdent IRDriver::GetIdent() { return IRDriverIdent(GetIdentString()); }

std::string IRDriver::GetStatus() {
    platform::LockGuard guard(m_statusLock);
    return m_status;
}

void IRDriver::SetStatus(std::string text) { StoreAndNotify(std::move(text), nullptr); }

void IRDriver::ChangeStatus(std::string text, bool ready) { StoreAndNotify(std::move(text), &ready); }

bool IRDriver::StatusReady() {
    platform::LockGuard guard(m_statusLock);
    return m_ready;
}

void IRDriver::StoreAndNotify(std::string text, const bool* ready) {
    platform::ModalLockGuard notify(m_notifyLock);
    DriverStatusCallback* const callback = m_statusCallback;
    // The listener gets its own copy: it may re-enter and change the status meanwhile.
    std::string copy;
    {
        platform::LockGuard guard(m_statusLock);
        m_status = std::move(text);
        if (ready != nullptr) m_ready = *ready;
        if (callback != nullptr) copy = m_status;
    }
    if (callback == nullptr) return;
    NotifyScope notifying;
    callback->OnDriverStatus(copy.c_str());
}

void IRDriver::SetStatusCallback(DriverStatusCallback* callback) {
    platform::ModalLockGuard afterNotification(m_notifyLock);
    m_statusCallback = callback;
}

bool IRDriver::SupportsOptions() { return false; }
uint32_t IRDriver::GetNumOptions() { return 0; }
const char* IRDriver::GetOptionName(uint32_t) { return nullptr; }
uint32_t IRDriver::GetOption() { return 0; }
void IRDriver::SetOption(uint32_t) {}

}  // namespace drivers
