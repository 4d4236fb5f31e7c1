// The listener registries (key listeners with post-back windows, raw listeners) and the delivery
// of one raw code to them.
#include <atomic>
#include <new>
#include <utility>

#include "drivers/debug_channels.h"
#include "drivers/worker_thread.h"
#include "keymap/key_vocabulary.h"
#include "receiver/receiver.h"

namespace receiver {

namespace {

// The id every post-back window of every receiver receives its messages under; 0 until
// "WM_IRMESSAGE" has been registered, then never changed.
std::atomic<UINT> g_postbackMessage{0};

void RegisterPostbackMessage() {
    if (g_postbackMessage.load(std::memory_order_acquire) != 0) return;
    // The same name always gives the same id, so two threads racing here store the same value.
    const UINT id = RegisterWindowMessageA("WM_IRMESSAGE");
    if (id == 0) return;
    UINT expected = 0;
    g_postbackMessage.compare_exchange_strong(expected, id, std::memory_order_acq_rel);
}

UINT PostbackMessage() { return g_postbackMessage.load(std::memory_order_acquire); }

unsigned long long RawCode(uint32_t low, uint32_t high) { return static_cast<unsigned long long>(high) << 32 | low; }

// What became of a code the key map was asked about: the key it is bound to, or none.
void KeyLine(uint32_t low, uint32_t high, uint32_t keyCode, bool listeners) {
    const char* const to = listeners ? "" : "; no key listener";
    if (keyCode == 0)
        return drivers::DebugLine(drivers::DebugChannel::Receiver, "0x%012llX unbound%s", RawCode(low, high), to);
    const char* name = keymap::KeyNameFromCode(keyCode);
    if (name != nullptr)
        drivers::DebugLine(drivers::DebugChannel::Receiver, "0x%012llX bound to %s (key code %u)%s", RawCode(low, high),
                           name, keyCode, to);
    else
        drivers::DebugLine(drivers::DebugChannel::Receiver, "0x%012llX bound to key code %u%s", RawCode(low, high),
                           keyCode, to);
}

}  // namespace

HRESULT CReceiver::AddCallback(IReceiverCallback* pCallback) {
    return AddListener(m_keyListeners, ListenerEntry(pCallback));
}

HRESULT CReceiver::RemoveCallback(IReceiverCallback* pCallback) {
    return RemoveListener(m_keyListeners, ListenerEntry(pCallback));
}

HRESULT CReceiver::AddRawCallback(IReceiverCallback* pCallback) {
    return AddListener(m_rawListeners, ListenerEntry(pCallback));
}

HRESULT CReceiver::RemoveRawCallback(IReceiverCallback* pCallback) {
    return RemoveListener(m_rawListeners, ListenerEntry(pCallback));
}

HRESULT CReceiver::AddPostbackWindow(HWND hWnd, UINT* msgId) {
    if (msgId == nullptr) return E_POINTER;
    *msgId = 0;
    // Registered before the window is looked at, so also for a null window.
    RegisterPostbackMessage();
    const HRESULT hr = AddListener(m_keyListeners, ListenerEntry(hWnd));
    if (hr == S_OK || hr == S_FALSE) *msgId = PostbackMessage();
    return hr;
}

HRESULT CReceiver::RemovePostbackWindow(HWND hWnd) {
    RegisterPostbackMessage();
    return RemoveListener(m_keyListeners, ListenerEntry(hWnd));
}

// A list no delivery holds is changed in place; one a delivery walks is left as it is for that
// delivery, and the changed list is a new one put in its place.
HRESULT CReceiver::AddListener(ListenerList::Ref& list, const ListenerEntry& entry) {
    if (entry.IsEmpty()) return E_INVALIDARG;
    // The list replaced is dropped after the lock is released (it is declared first).
    ListenerList::Ref replaced;
    platform::LockGuard lock(m_lock);
    if (HasListener(list, entry)) return S_FALSE;
    try {
        if (ListenerList::Entries* entries = list.Unshared()) {
            entries->push_back(entry);
        } else {
            ListenerList::Entries changed;
            changed.reserve(list.Get().size() + 1);
            changed = list.Get();
            changed.push_back(entry);
            replaced = std::move(list);
            list = ListenerList::Ref::Make(std::move(changed));
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CReceiver::RemoveListener(ListenerList::Ref& list, const ListenerEntry& entry) {
    if (entry.IsEmpty()) return E_INVALIDARG;
    // The removed entry, or the list replaced, is dropped after the lock is released (they are
    // declared first), once the registry is whole again: its reference may be the listener's
    // last, and the listener's destructor may call the receiver.
    ListenerEntry removed;
    ListenerList::Ref replaced;
    platform::LockGuard lock(m_lock);
    const ListenerList::Entries& current = list.Get();
    for (size_t i = 0; i < current.size(); ++i) {
        if (!ListenerEntry::Matches(current[i], entry)) continue;
        if (ListenerList::Entries* entries = list.Unshared()) {
            removed = std::move((*entries)[i]);
            // The later entries move up; moving an entry drops no reference.
            entries->erase(entries->begin() + static_cast<std::ptrdiff_t>(i));
            return S_OK;
        }
        try {
            ListenerList::Entries changed;
            changed.reserve(current.size() - 1);
            for (size_t j = 0; j < current.size(); ++j)
                if (j != i) changed.push_back(current[j]);
            replaced = std::move(list);
            if (!changed.empty()) list = ListenerList::Ref::Make(std::move(changed));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    return S_FALSE;
}

bool CReceiver::HasListener(const ListenerList::Ref& list, const ListenerEntry& entry) {
    platform::LockGuard lock(m_lock);
    for (const ListenerEntry& stored : list.Get())
        if (ListenerEntry::Matches(stored, entry)) return true;
    return false;
}

bool CReceiver::DeliverToListeners(const ListenerList::Entries& snapshot, uint32_t first, uint32_t second) {
    bool failed = false;
    IReceiver* self = this;
    for (const ListenerEntry& entry : snapshot) {
        // The host's last Release (in a listener before this one, or on another thread) ends the
        // delivery: nothing of the host is called after it.
        if (m_closed.load(std::memory_order_acquire)) return true;
        bool accepted = false;
        if (entry.Window() != nullptr) {
            const UINT message = PostbackMessage();
            if (IsWindow(entry.Window()) && message != 0) {
                // Whether the post succeeds is not the listener's answer.
                PostMessageA(entry.Window(), message, static_cast<WPARAM>(first), static_cast<LPARAM>(second));
                accepted = true;
            }
        } else if (entry.Callback() != nullptr) {
            accepted = entry.Callback()->OnIRMessage(self, first, second) == S_OK;
        }
        if (!accepted) failed = true;
    }
    return failed;
}

namespace {

// Reads the first word of a listener object (its table of methods) and the entry of OnIRMessage
// in that table, and asks the processor to fetch that code: COM fixes the layout (IUnknown's
// three methods, then the interface's own). Nothing is called.
void TouchListener(const ListenerEntry& entry) {
    const void* callback = entry.Callback();
    if (callback == nullptr) return;
    const void* const* methods = *static_cast<const void* const* const volatile*>(callback);
    const void* const onMessage = static_cast<const void* const volatile*>(methods)[3];
#if defined(__GNUC__)
    __builtin_prefetch(onMessage);
#else
    static_cast<void>(onMessage);
#endif
}

}  // namespace

void CReceiver::WarmDelivery() {
    if (m_closed.load(std::memory_order_acquire)) return;
    const drivers::WorkerThreadScope worker;
    static_cast<void>(drivers::DebugOn(drivers::DebugChannel::Receiver));
    platform::LockGuard lock(m_lock);
    for (const ListenerEntry& entry : m_rawListeners.Get()) TouchListener(entry);
    for (const ListenerEntry& entry : m_keyListeners.Get()) TouchListener(entry);
    static_cast<void>(m_keyMap.Lookup(0, 0));
}

void CReceiver::DispatchRawCode(uint32_t low, uint32_t high) {
    // Marks this thread as a worker for the whole delivery, so that a last Release here (a
    // listener's) hands the teardown to another thread.
    drivers::WorkerThreadScope worker;
    if (drivers::DebugOn(drivers::DebugChannel::Receiver))
        drivers::DebugLine(drivers::DebugChannel::Receiver, "dispatching 0x%012llX", RawCode(low, high));
    if (!EnterDelivery()) {
        if (drivers::DebugOn(drivers::DebugChannel::Receiver))
            drivers::DebugLine(drivers::DebugChannel::Receiver, "0x%012llX dropped: the receiver is closed",
                               RawCode(low, high));
        return;
    }
    DeliveryHold hold(*this);
    try {
        // The list as it is now, held (not copied) for the whole walk: a listener added or removed
        // meanwhile changes the registry's list, not this one, and the hold keeps a reference to
        // every listener in it across its call.
        ListenerList::Ref list;
        {
            platform::LockGuard lock(m_lock);
            list = m_rawListeners;
        }
        // Any raw listener that does not accept the code keeps it from becoming a key event.
        if (DeliverToListeners(list.Get(), low, high)) {
            if (drivers::DebugOn(drivers::DebugChannel::Receiver))
                drivers::DebugLine(drivers::DebugChannel::Receiver,
                                   "0x%012llX kept from the key listeners: a raw listener did not accept it",
                                   RawCode(low, high));
            return;
        }
        // The raw list's hold goes here, outside the lock and before the key list is read: it may
        // be the last reference to a listener that left the registry while it was called, and its
        // destructor may call the receiver.
        list.Reset();
        uint32_t keyCode = 0;
        {
            platform::LockGuard lock(m_lock);
            list = m_keyListeners;
            keyCode = m_keyMap.Lookup(low, high);
        }
        // Written here, outside the lock: the trace facility is the host's.
        if (drivers::DebugOn(drivers::DebugChannel::Receiver)) KeyLine(low, high, keyCode, !list.Empty());
        if (keyCode == 0 || list.Empty()) return;
        DeliverToListeners(list.Get(), keyCode, 0);
    } catch (...) {
        // A listener that threw: this code is dropped; the driver goes on with the next one.
    }
}

}  // namespace receiver
