// CReceiver: the Receiver COM object, owning the key map, the listener lists and the drivers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "drivers/ir_driver.h"
#include "drivers/raw_code_sink.h"
#include "keymap/key_map.h"
#include "platform/mutex.h"
#include "receiver/driver_changes.h"
#include "receiver/listener_entry.h"
#include "receiver/listener_list.h"
#include "tovarra/tovarra.h"

namespace receiver {

// IReceiver comes first, so the object's address is its interface pointer; the drivers see it as
// the sink of their codes.
class CReceiver final : public IReceiver, public drivers::RawCodeSink {
public:
    // Makes the receiver's drivers: the module's standard list, or a test's own.
    using DriverFactory = std::function<drivers::DriverList()>;

    // Builds the receiver with the drivers the factory makes, selects the persisted driver and
    // starts it. The count starts at 0; the receiver counts in the module lock count from then
    // until its teardown has finished.
    explicit CReceiver(const DriverFactory& makeDrivers);
    CReceiver(const CReceiver&) = delete;
    CReceiver& operator=(const CReceiver&) = delete;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IReceiver
    HRESULT STDMETHODCALLTYPE AddCallback(IReceiverCallback* pCallback) override;
    HRESULT STDMETHODCALLTYPE RemoveCallback(IReceiverCallback* pCallback) override;
    HRESULT STDMETHODCALLTYPE AddRawCallback(IReceiverCallback* pCallback) override;
    HRESULT STDMETHODCALLTYPE RemoveRawCallback(IReceiverCallback* pCallback) override;
    HRESULT STDMETHODCALLTYPE AddPostbackWindow(HWND hWnd, UINT* msgId) override;
    HRESULT STDMETHODCALLTYPE RemovePostbackWindow(HWND hWnd) override;
    HRESULT STDMETHODCALLTYPE SetFilename(BSTR filename) override;
    HRESULT STDMETHODCALLTYPE GetFilename(BSTR* pFilename) override;
    HRESULT STDMETHODCALLTYPE InitOK() override;
    HRESULT STDMETHODCALLTYPE GetNumDrivers(ULONG* nDrivers) override;
    HRESULT STDMETHODCALLTYPE GetDriverInfo(ULONG driverId, BSTR* name) override;
    HRESULT STDMETHODCALLTYPE GetDriver(ULONG* currentDriver) override;
    HRESULT STDMETHODCALLTYPE SetDriver(ULONG driverId) override;
    HRESULT STDMETHODCALLTYPE GetNumDriverOptions(ULONG* nOptions) override;
    HRESULT STDMETHODCALLTYPE GetDriverOptionInfo(ULONG driverOptionId, BSTR* driverOptionName) override;
    HRESULT STDMETHODCALLTYPE GetDriverOption(ULONG* driverOption) override;
    HRESULT STDMETHODCALLTYPE SetDriverOption(ULONG driverOptionId) override;
    HRESULT STDMETHODCALLTYPE SupportsDriverOptions() override;
    HRESULT STDMETHODCALLTYPE GetDriverStatus(BSTR* status) override;
    HRESULT STDMETHODCALLTYPE RegisterDriverStatusCallback(ULONG* callback) override;
    HRESULT STDMETHODCALLTYPE UnregisterDriverStatusCallback() override;

    // Called by the current driver, on its own thread, for every raw code it accepts.
    void DispatchRawCode(uint32_t low, uint32_t high) override;
    // Touches the lock, the lists and the listener objects a delivery reads; calls nobody.
    void WarmDelivery() override;

private:
    // Freed by the last hold (see m_holds); the teardown has run by then.
    ~CReceiver();

    // The last Release: nothing of the host is called from then on (see receiver.cpp).
    void Close();
    // Detaches and destroys the drivers, then releases the listeners; on a thread that may wait
    // for the drivers' workers and for a change under way.
    void Teardown();
    static unsigned TeardownThread(void* self);

    // Lets one hold on the object's memory go (see m_holds); the last frees it.
    void Unhold();
    // Holds the object for a delivery, unless it is closed (the delivery then calls nobody).
    bool EnterDelivery();
    // Lets a delivery's hold go at its end, even if a listener throws.
    class DeliveryHold {
    public:
        explicit DeliveryHold(CReceiver& receiver) : m_receiver(receiver) {}
        ~DeliveryHold() { m_receiver.Unhold(); }
        DeliveryHold(const DeliveryHold&) = delete;
        DeliveryHold& operator=(const DeliveryHold&) = delete;

    private:
        CReceiver& m_receiver;
    };

    // Holds the module lock count for the receiver once taken (at the end of construction) and
    // gives it back when destroyed. Declared first, so it is destroyed last: the module counts
    // as busy while any teardown code still runs.
    class ModuleHold {
    public:
        ModuleHold() = default;
        ~ModuleHold();
        ModuleHold(const ModuleHold&) = delete;
        ModuleHold& operator=(const ModuleHold&) = delete;
        void Take();

    private:
        bool m_taken = false;
    };

    // m_ref holds the reference count in its low bits and, once the last reference has gone,
    // the teardown flag; the count then stays at 1 (the teardown's own) and reads as 1.
    static constexpr LONG kTearingDown = 0x40000000;
    static constexpr LONG kCountMask = kTearingDown - 1;

    HRESULT AddListener(ListenerList::Ref& list, const ListenerEntry& entry);
    HRESULT RemoveListener(ListenerList::Ref& list, const ListenerEntry& entry);
    bool HasListener(const ListenerList::Ref& list, const ListenerEntry& entry);
    bool DeliverToListeners(const ListenerList::Entries& snapshot, uint32_t first, uint32_t second);

    ModuleHold m_moduleHold;
    std::atomic<LONG> m_ref{0};
    // Holds on the object's memory: one of its own until its teardown has run, and one for each
    // delivery under way. The last one to go frees the object.
    std::atomic<LONG> m_holds{1};
    // Set by the last Release: no listener, window or status listener is called after it.
    std::atomic<bool> m_closed{false};
    keymap::KeyMap m_keyMap;
    platform::RecursiveMutex m_lock;
    // Under m_lock; a delivery holds the list it found for its whole walk (see ListenerList).
    ListenerList::Ref m_keyListeners;
    ListenerList::Ref m_rawListeners;
    // Last: the drivers are started once everything a delivery touches is built.
    DriverChanges m_changes;
};

}  // namespace receiver
