// CReceiver: the Receiver COM object, owning the key map, the listener lists and the drivers.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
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

    // A change of the current driver (Select) or of its option (Option), queued until a thread
    // that may wait for the drivers' workers carries it out. `result`, when set, receives the
    // outcome for the host thread that asked, which carries the change out itself.
    struct DriverChange {
        enum class Kind { Select, Option } kind;
        ULONG index;
        uint64_t ticket;  // its place in the order of requests
        HRESULT* result;
    };
    // The current driver, or null once teardown has begun: from then on the driver methods
    // answer as for a receiver without drivers, since the drivers are being destroyed.
    IRDriver* CurrentDriver() const;
    size_t DriverCount() const;
    bool TearingDown() const;
    // Checks the change against the driver it will meet, queues it and sees it carried out:
    // here, or on a hand-off thread when called on a worker thread.
    HRESULT RequestDriverChange(DriverChange::Kind kind, ULONG index);
    // Checks and queues one change and hands out its ticket; with `handOff`, makes sure a
    // hand-off thread will carry it out.
    HRESULT QueueDriverChange(DriverChange::Kind kind, ULONG index, HRESULT* result, bool handOff, uint64_t* ticket);
    // Under the driver-change lock: carries out the queued changes, in order, up to the ticket
    // (or a later one that a change under way asked for on this thread).
    void RunDriverChanges(uint64_t upTo);
    HRESULT CarryOut(const DriverChange& change);
    // A hand-off thread's work: every change queued by the time it holds the lock. True when
    // its reference is still to be released (it is the last one).
    bool RunHandOff();
    static unsigned DriverChangeThread(void* self);
    // Takes a reference for a hand-off unless teardown has begun or the object is not handed out.
    bool AddHandOffReference();

    ModuleHold m_moduleHold;
    std::atomic<LONG> m_ref{0};
    KeyMap m_keyMap;
    platform::RecursiveMutex m_lock;
    ListenerList m_keyListeners;
    ListenerList m_rawListeners;
    // The storage a delivery copies a list into, and whether a delivery holds it (see Snapshot).
    ListenerList m_deliveryBuffer;
    std::atomic<bool> m_deliveryBufferInUse{false};
    // Read on any thread without a lock; written only by the thread carrying out a change.
    std::atomic<IRDriver*> m_currentDriver{nullptr};
    // Serialises driver changes: held by the thread that carries them out, across the drivers'
    // Stop and Start. A worker thread (a driver's reader, a delivery) never takes it, since its
    // holder may be waiting for that very thread to end; a listener's change there is queued.
    platform::RecursiveMutex m_driverChangeLock;
    // Guarded by m_driverChangeLock: how deep its holder is in carrying out changes, and the
    // last ticket its run carries out.
    int m_changeDepth = 0;
    uint64_t m_runUpTo = 0;
    // Guards the queue, the next ticket, the target driver and the hand-off flag; held briefly.
    platform::RecursiveMutex m_changeQueueLock;
    std::deque<DriverChange> m_changeQueue;
    uint64_t m_nextTicket = 1;
    // The driver that will be current once every queued change is done: what a new option
    // change is checked against.
    IRDriver* m_targetDriver = nullptr;
    // A hand-off thread is started and has not yet taken the queue.
    bool m_handOffPending = false;
    DriverList m_drivers;
};
