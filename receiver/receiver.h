// CReceiver: the Receiver COM object, owning the key map, the listener lists and the drivers.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "drivers/ir_driver.h"
#include "drivers/raw_code_sink.h"
#include "keymap/key_map.h"
#include "platform/mutex.h"
#include "receiver/listener_entry.h"
#include "tovarra/tovarra.h"

// IReceiver comes first, so the object's address is its interface pointer; the drivers see it as
// the sink of their codes.
class CReceiver final : public IReceiver, public RawCodeSink {
public:
    // Makes the receiver's drivers: the module's standard list, or a test's own.
    using DriverFactory = std::function<DriverList()>;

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

private:
    using ListenerList = std::vector<ListenerEntry>;

    // Teardown, run when the last reference goes.
    ~CReceiver();
    static unsigned TeardownThread(void* self);

    // Takes a reference for a delivery unless the object has not been handed out yet (count 0),
    // when no listener can exist and the teardown order alone keeps the object valid.
    bool AddDeliveryReference();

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

    HRESULT AddListener(ListenerList& list, const ListenerEntry& entry);
    HRESULT RemoveListener(ListenerList& list, const ListenerEntry& entry);
    bool HasListener(const ListenerList& list, const ListenerEntry& entry);
    bool DeliverToListeners(const ListenerList& snapshot, uint32_t first, uint32_t second);

    void LoadDriverSelection();
    void SaveDriverSelection();

    // The current driver, or null once teardown has begun: from then on the driver methods
    // answer as for a receiver without drivers, since the drivers are being destroyed.
    IRDriver* CurrentDriver() const;
    size_t DriverCount() const;
    bool TearingDown() const;

    ModuleHold m_moduleHold;
    std::atomic<LONG> m_ref{0};
    KeyMap m_keyMap;
    platform::RecursiveMutex m_lock;
    ListenerList m_keyListeners;
    ListenerList m_rawListeners;
    // The storage a delivery copies a list into, and whether a delivery holds it (see Snapshot).
    ListenerList m_deliveryBuffer;
    std::atomic<bool> m_deliveryBufferInUse{false};
    // Read on any thread without a lock.
    std::atomic<IRDriver*> m_currentDriver{nullptr};
    DriverList m_drivers;
};
