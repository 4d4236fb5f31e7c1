// The class object of Receiver.
#include "module/class_factory.h"

#include <atomic>
#include <new>
#include <utility>

#include "drivers/debug_channels.h"
#include "receiver/module_lock.h"

namespace com_server {

namespace {
// Server locks held by clients, module-wide. Kept apart from the module lock count so that an
// unlock without a matching lock cannot take away a count that a live object holds.
std::atomic<LONG> g_serverLocks{0};
}  // namespace

CReceiverClassFactory::CReceiverClassFactory(receiver::CReceiver::DriverFactory makeDrivers)
    : m_makeDrivers(std::move(makeDrivers)) {}

HRESULT CReceiverClassFactory::QueryInterface(REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
    *ppvObject = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
}

ULONG CReceiverClassFactory::AddRef() {
    platform::LockGuard guard(m_lock);
    if (++m_ref == 2) receiver::ModuleLock();
    return static_cast<ULONG>(m_ref);
}

ULONG CReceiverClassFactory::Release() {
    LONG count;
    {
        platform::LockGuard guard(m_lock);
        count = --m_ref;
        if (count == 1) receiver::ModuleUnlock();
    }
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

HRESULT CReceiverClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
    // The debug channels a host asked for in its environment hold from this receiver on.
    drivers::ConfigureDebugChannelsFromEnvironment();
    receiver::CReceiver* receiver = nullptr;
    try {
        // The constructor counts the new object in the module lock count itself.
        receiver = new receiver::CReceiver(m_makeDrivers);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
    // Held across the query, so a failed query destroys the object at once.
    receiver->AddRef();
    const HRESULT hr = receiver->QueryInterface(riid, ppvObject);
    receiver->Release();
    return hr;
}

HRESULT CReceiverClassFactory::LockServer(BOOL fLock) {
    if (fLock) {
        g_serverLocks.fetch_add(1, std::memory_order_acq_rel);
        receiver::ModuleLock();
        return S_OK;
    }
    // Unlocks only a server lock that is held; with none held nothing changes.
    LONG held = g_serverLocks.load(std::memory_order_acquire);
    while (held > 0) {
        if (g_serverLocks.compare_exchange_weak(held, held - 1, std::memory_order_acq_rel)) {
            receiver::ModuleUnlock();
            break;
        }
    }
    return S_OK;
}

}  // namespace com_server
