// The class object of Receiver: creates receivers and keeps the module loaded while a client
// holds it or has locked the server.
#pragma once

#include "module/standard_drivers.h"
#include "platform/mutex.h"
#include "receiver/receiver.h"
#include "tovarra/wintypes.h"

namespace com_server {

class CReceiverClassFactory final : public IClassFactory {
public:
    // The count starts at 1: the module's own cached reference, which does not lock the module.
    explicit CReceiverClassFactory(receiver::CReceiver::DriverFactory makeDrivers = MakeStandardDrivers);
    CReceiverClassFactory(const CReceiverClassFactory&) = delete;
    CReceiverClassFactory& operator=(const CReceiverClassFactory&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    // A client's first reference (1 to 2) locks the module; its last (2 to 1) unlocks it.
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override;

private:
    ~CReceiverClassFactory() = default;

    platform::RecursiveMutex m_lock;
    LONG m_ref = 1;
    receiver::CReceiver::DriverFactory m_makeDrivers;
};

}  // namespace com_server
