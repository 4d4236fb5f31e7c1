// The host's own reference to a receiver, in a test that counts the receiver's references by
// hand (and a wait a listener makes for the host's last Release): Release() drops it and HandOver() says a listener
// will. When the test ends early (a failed ASSERT), the reference still held is dropped, `onFailure` stops whatever
// could still deliver (a driver's thread), and the end waits (bounded) for the receiver's teardown, so no thread is
// left calling the test's listeners, which are declared before this object and so outlive it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "receiver/module_lock.h"
#include "receiver/receiver.h"

// For a listener of the host's, inside its call: waits (bounded, 10 s) until the host's last
// Release has closed the receiver, which then answers for no drivers. False when that did not
// come, or `giveUp` was set first (a test ending early).
inline bool WaitUntilClosed(IReceiver* receiver, const std::atomic<bool>* giveUp = nullptr) {
    for (int i = 0; i < 10000; ++i) {
        ULONG count = 99;
        receiver->GetNumDrivers(&count);
        if (count == 0) return true;
        if (giveUp != nullptr && giveUp->load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class HostReference {
public:
    // Takes the first reference to `receiver`.
    explicit HostReference(receiver::CReceiver* receiver, std::function<void()> onFailure = {})
        : m_baseLocks(receiver::ModuleLockCount() - 1), m_receiver(receiver), m_onFailure(std::move(onFailure)) {
        m_receiver->AddRef();
    }
    ~HostReference() {
        if (m_held) m_receiver->Release();
        if (!::testing::Test::HasFailure()) return;
        if (m_onFailure) m_onFailure();
        for (int i = 0; i < 2000 && receiver::ModuleLockCount() > m_baseLocks; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    HostReference(const HostReference&) = delete;
    HostReference& operator=(const HostReference&) = delete;

    receiver::CReceiver* Get() const { return m_receiver; }
    receiver::CReceiver* operator->() const { return m_receiver; }
    // Drops the host's reference; what Release answered.
    ULONG Release() {
        m_held = false;
        return m_receiver->Release();
    }
    // The reference now belongs to someone else, who drops it.
    void HandOver() { m_held = false; }
    // Whether the test's reference has been dropped (or handed over).
    bool Released() const { return !m_held; }

private:
    LONG m_baseLocks;
    receiver::CReceiver* m_receiver;
    std::function<void()> m_onFailure;
    bool m_held = true;
};
