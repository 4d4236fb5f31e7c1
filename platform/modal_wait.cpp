// The recursive lock over a monitor, the same on every platform.
#include "platform/modal_wait.h"

namespace platform {

void ModalLock::Lock() {
    const uint64_t self = CurrentThreadToken();
    MonitorGuard guard(m_monitor);
    while (m_depth != 0 && m_owner != self) m_monitor.Wait();
    m_owner = self;
    ++m_depth;
}

void ModalLock::Unlock() {
    MonitorGuard guard(m_monitor);
    if (--m_depth != 0) return;
    m_owner = 0;
    m_monitor.NotifyAll();
}

}  // namespace platform
