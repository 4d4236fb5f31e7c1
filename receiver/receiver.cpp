// CReceiver's life: construction, reference counting, the last Release and teardown, InitOK.
//
// The host's last Release is final: when it returns (with 0), no listener, window or status
// listener of the host is called again, no device is opened for the receiver, and the changes a
// listener asked for that were not yet begun are dropped. It closes the receiver at once, so a
// delivery still under way calls nobody after it; then it tears down, which waits for the
// drivers' workers (so for a delivery under way) and for a driver change under way on another
// thread, before it returns.
//
// A thread that cannot wait for those, because it is one of them, hands the teardown to a new
// thread: a driver's reader or a delivery (a listener releasing the receiver inside OnIRMessage),
// and the thread carrying out a driver change (a status listener releasing it inside a driver's
// Start). What that thread does after the Release returns calls nothing of the host: the
// receiver is closed and every status listener cleared.
//
// The object's memory goes with its last hold (m_holds), not with the reference count: the
// teardown and each delivery under way hold it, so neither touches freed memory whichever ends
// last; the teardown waits for the driver changes' hand-off threads. A code that arrives before the first reference is
// handed out is delivered all the same: no host holds the object, so no listener is registered.
//
// The last Release does not let the count pass through 0: it turns 1 into 1 with the teardown
// flag, in one step. So an AddRef/Release pair during teardown (a listener's destructor, say)
// goes 1 -> 2 -> 1 and never starts a second teardown.
//
// The receiver counts in the module lock count until the object is freed, so the module never
// reports itself unloadable while teardown code still runs; a thread handed work keeps the
// library mapped until its own code has returned.
#include "receiver/receiver.h"

#include "drivers/worker_thread.h"
#include "platform/thread.h"
#include "receiver/module_lock.h"

namespace receiver {

CReceiver::CReceiver(const DriverFactory& makeDrivers) : m_changes(*this, makeDrivers()) {
    m_changes.StartPersisted();
    // Last, so a constructor that throws leaves the count alone.
    m_moduleHold.Take();
}

void CReceiver::ModuleHold::Take() {
    ModuleLock();
    m_taken = true;
}

CReceiver::ModuleHold::~ModuleHold() {
    if (m_taken) ModuleUnlock();
}

CReceiver::~CReceiver() = default;

HRESULT CReceiver::QueryInterface(REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IReceiver)) return E_NOINTERFACE;
    *ppvObject = static_cast<IReceiver*>(this);
    AddRef();
    return S_OK;
}

ULONG CReceiver::AddRef() {
    return static_cast<ULONG>((m_ref.fetch_add(1, std::memory_order_relaxed) + 1) & kCountMask);
}

ULONG CReceiver::Release() {
    LONG state = m_ref.load(std::memory_order_relaxed);
    for (;;) {
        const LONG count = state & kCountMask;
        // Not handed out yet: there is no reference to release.
        if (count == 0) return 0;
        // During teardown the count rests at 1, the teardown's own: a Release beyond the
        // references taken since changes nothing.
        if (count == 1 && (state & kTearingDown) != 0) return 1;
        // The last reference starts the teardown in the same step, so the count is never 0.
        const LONG next = count == 1 ? (kTearingDown | 1) : state - 1;
        if (m_ref.compare_exchange_weak(state, next, std::memory_order_acq_rel, std::memory_order_relaxed)) {
            if (count != 1) return static_cast<ULONG>(count - 1);
            break;
        }
    }
    Close();
    return 0;
}

void CReceiver::Close() {
    m_closed.store(true, std::memory_order_release);
    m_changes.Close();
    // The drivers' last statuses ("not running") are still heard, before this returns.
    if (!drivers::OnWorkerThread() && !m_changes.RunningHere()) return Teardown();
    // This thread is one the teardown waits for: the driver stops delivering now, and the rest
    // happens on a thread of its own, after this Release has returned, so the status listeners
    // go first (a notification in progress on another thread ends before they do).
    m_changes.ClearStatusCallbacks();
    m_changes.DetachCurrent();
    // With no thread to tear down on, the object stays (closed) rather than wait for this one.
    platform::StartDetachedThread(&CReceiver::TeardownThread, this);
}

void CReceiver::Teardown() {
    m_changes.WaitUntilIdle();
    m_changes.DetachCurrent();
    // In list order; a driver's destructor waits for its worker, so no delivery runs after this.
    m_changes.DestroyDrivers();
    // The listeners last, raw before key. Each list is taken out under the lock and dropped
    // outside it, so a listener whose destructor calls the receiver finds whole, empty lists;
    // whatever it registers there goes in the next round.
    for (;;) {
        ListenerList::Ref raw, key;
        {
            platform::LockGuard lock(m_lock);
            raw = std::move(m_rawListeners);
            key = std::move(m_keyListeners);
        }
        if (raw.Empty() && key.Empty()) break;
        raw.Reset();
        key.Reset();
    }
    Unhold();
}

unsigned CReceiver::TeardownThread(void* self) {
    static_cast<CReceiver*>(self)->Teardown();
    return 0;
}

void CReceiver::Unhold() {
    if (m_holds.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool CReceiver::EnterDelivery() {
    m_holds.fetch_add(1, std::memory_order_relaxed);
    if (!m_closed.load(std::memory_order_acquire)) return true;
    Unhold();
    return false;
}

HRESULT CReceiver::InitOK() {
    drivers::IRDriver* const current = m_changes.Current();
    return current != nullptr && current->IsInitialised() ? S_OK : S_FALSE;
}

}  // namespace receiver
