// CReceiver's life: construction, reference counting, teardown and InitOK.
//
// A delivery holds a counted reference on the receiver while it calls listeners. Two moments need
// care, and this is how both are made safe:
// - A code that arrives before the first reference is handed out (count 0) is delivered without a
//   reference: no host holds the object, so no listener is registered, and the count never goes
//   0 -> 1 -> 0 behind the host's back.
// - When the last reference is dropped on a worker thread (the driver's reader, or a delivery,
//   for instance a listener releasing the receiver inside OnIRMessage, or the delivery's own
//   reference outliving the host's), teardown cannot run there: it waits for that very thread.
//   It is handed to a new thread, which waits for the worker to end like any host thread would.
//
// The last Release does not let the count pass through 0: it turns 1 into 1 with the teardown
// flag, in one step. So a delivery starting during teardown still takes its reference, and an
// AddRef/Release pair during teardown (a listener's, a delivery's) goes 1 -> 2 -> 1 and never
// starts a second teardown.
//
// The receiver counts in the module lock count until the last of its members is destroyed, so
// the module never reports itself unloadable while teardown code still runs; a hand-off thread
// keeps the library mapped until its own code has returned.
#include "receiver/receiver.h"

#include "drivers/worker_thread.h"
#include "platform/thread.h"
#include "receiver/module_lock.h"

CReceiver::CReceiver(const DriverFactory& makeDrivers) {
    m_drivers = makeDrivers();
    LoadDriverSelection();
    IRDriver* const current = m_currentDriver.load(std::memory_order_relaxed);
    m_targetDriver = current;
    // Everything a delivery touches is built: from here on the driver may call DispatchRawCode.
    if (current != nullptr) current->Start(this);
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

CReceiver::~CReceiver() {
    // No driver change is queued or under way: a hand-off holds a reference until it is done.
    if (IRDriver* current = m_currentDriver.load(std::memory_order_acquire)) {
        current->Detach();
        m_currentDriver.store(nullptr, std::memory_order_release);
    }
    // In list order; a driver's destructor waits for its worker, so no delivery runs after this.
    // A delivery that began meanwhile finds the teardown flag and leaves the list alone.
    for (auto& driver : m_drivers) driver.reset();
    m_drivers.clear();
    // The listeners last, raw before key. Each list is swapped out under the lock and its
    // references dropped from the local copy, so a listener whose destructor calls the receiver
    // finds whole, empty lists; whatever it registers there goes in the next round.
    for (;;) {
        ListenerList raw, key;
        {
            platform::LockGuard lock(m_lock);
            raw.swap(m_rawListeners);
            key.swap(m_keyListeners);
        }
        if (raw.empty() && key.empty()) break;
        raw.clear();
        key.clear();
    }
}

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
    if (!OnWorkerThread()) {
        delete this;
        return 0;
    }
    if (!platform::StartDetachedThread(&CReceiver::TeardownThread, this)) {
        // No thread to tear down on: stop the driver's deliveries and keep the rest alive rather
        // than wait for this very thread.
        if (IRDriver* current = m_currentDriver.load(std::memory_order_acquire)) current->Detach();
    }
    return 0;
}

unsigned CReceiver::TeardownThread(void* self) {
    delete static_cast<CReceiver*>(self);
    return 0;
}

bool CReceiver::AddDeliveryReference() {
    LONG state = m_ref.load(std::memory_order_relaxed);
    while ((state & kCountMask) > 0) {
        if (m_ref.compare_exchange_weak(state, state + 1, std::memory_order_relaxed)) return true;
    }
    return false;
}

bool CReceiver::AddHandOffReference() {
    LONG state = m_ref.load(std::memory_order_relaxed);
    while ((state & kCountMask) > 0 && (state & kTearingDown) == 0) {
        if (m_ref.compare_exchange_weak(state, state + 1, std::memory_order_relaxed)) return true;
    }
    return false;
}

bool CReceiver::TearingDown() const { return (m_ref.load(std::memory_order_acquire) & kTearingDown) != 0; }

HRESULT CReceiver::InitOK() {
    IRDriver* const current = CurrentDriver();
    return current != nullptr && current->IsInitialised() ? S_OK : S_FALSE;
}
