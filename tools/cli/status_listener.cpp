// The status listener: a text and a count behind a lock, and a wait on them.
#include "tools/cli/status_listener.h"

#include <chrono>

#include "tools/cli/bstr.h"
#include "tools/cli/driver_texts.h"

namespace cli {

void StatusListener::OnDriverStatus(const char* text) {
    const std::string s = text != nullptr ? text : "";
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_latest = s;
    }
    // The status counts as seen only once the handler (which prints it) is done, so whoever
    // waits for it finds it printed when the wait ends.
    Show(s, false);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
    }
    m_changed.notify_all();
}

void StatusListener::Show(const std::string& text, bool onlyFirst) {
    std::lock_guard<std::mutex> lock(m_showMutex);
    if (m_shownAny && (onlyFirst || text == m_shown)) return;
    m_shownAny = true;
    m_shown = text;
    if (m_handler) m_handler(text);
}

void StatusListener::ShowCurrent(IReceiver* receiver) {
    BSTR status = nullptr;
    receiver->GetDriverStatus(&status);
    Show(TakeBstr(status), true);
}

void StatusListener::SettleAfterStart(IReceiver* receiver, unsigned timeoutMs) {
    // Counted before the status is read: a change after the reading is one WaitForSettled sees.
    const unsigned seen = Count();
    BSTR status = nullptr;
    receiver->GetDriverStatus(&status);
    if (IsTransitionalStatus(TakeBstr(status))) WaitForSettled(seen, timeoutMs);
}

std::string StatusListener::Latest() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_latest;
}

unsigned StatusListener::Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}

bool StatusListener::WaitForSettled(unsigned after, unsigned timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_count > after && !IsTransitionalStatus(m_latest); });
}

}  // namespace cli
