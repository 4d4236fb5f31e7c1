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
#include "receiver/receiver.h"

#include "module/module_lock.h"
#include "platform/thread.h"
#include "receiver/worker_thread.h"

namespace {
thread_local int t_workerDepth = 0;
}

WorkerThreadScope::WorkerThreadScope() { ++t_workerDepth; }
WorkerThreadScope::~WorkerThreadScope() { --t_workerDepth; }
bool OnWorkerThread() { return t_workerDepth > 0; }

CReceiver::CReceiver(DriverFactory makeDrivers) {
    m_drivers = makeDrivers();
    LoadDriverSelection();
    // Everything a delivery touches is built: from here on the driver may call DispatchRawCode.
    if (m_currentDriver != nullptr) m_currentDriver->Start(this);
    ModuleLock();
}

CReceiver::~CReceiver() {
    ModuleUnlock();
    if (m_currentDriver != nullptr) {
        m_currentDriver->Detach();
        m_currentDriver = nullptr;
    }
    // In list order; a driver's destructor waits for its worker, so no delivery runs after this.
    for (auto& driver : m_drivers) driver.reset();
    m_drivers.clear();
    m_rawListeners.clear();
    m_keyListeners.clear();
}

HRESULT CReceiver::QueryInterface(REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IReceiver)) return E_NOINTERFACE;
    *ppvObject = static_cast<IReceiver*>(this);
    AddRef();
    return S_OK;
}

ULONG CReceiver::AddRef() { return static_cast<ULONG>(m_ref.fetch_add(1, std::memory_order_relaxed) + 1); }

ULONG CReceiver::Release() {
    const LONG count = m_ref.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count != 0) return static_cast<ULONG>(count);
    // Held at 1 for the rest of teardown: a late AddRef/Release pair never starts a second one.
    m_ref.store(1, std::memory_order_relaxed);
    if (!OnWorkerThread()) {
        delete this;
        return 0;
    }
    // The module reports itself busy until the hand-off thread has finished the teardown; that
    // thread keeps the library mapped until its code has returned.
    ModuleLock();
    if (!platform::StartDetachedThread(&CReceiver::TeardownThread, this)) {
        // No thread to tear down on: stop the driver's deliveries and keep the rest alive rather
        // than wait for this very thread.
        if (m_currentDriver != nullptr) m_currentDriver->Detach();
    }
    return 0;
}

unsigned CReceiver::TeardownThread(void* self) {
    delete static_cast<CReceiver*>(self);
    ModuleUnlock();
    return 0;
}

bool CReceiver::AddDeliveryReference() {
    LONG count = m_ref.load(std::memory_order_relaxed);
    while (count > 0) {
        if (m_ref.compare_exchange_weak(count, count + 1, std::memory_order_relaxed)) return true;
    }
    return false;
}

HRESULT CReceiver::InitOK() {
    return m_currentDriver != nullptr && m_currentDriver->IsInitialised() ? S_OK : S_FALSE;
}
