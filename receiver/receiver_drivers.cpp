// The host's driver methods: listing, selection (persisted), options and status.
//
// Driver names and status texts are std::strings; a failed allocation while making one is
// answered as E_OUTOFMEMORY (with a null BSTR where one is handed out), never as an exception.
//
// Driver changes (SetDriver, SetDriverOption) stop a driver, which waits for its worker thread to
// end. So they are queued and carried out one after another, in the order they were asked for,
// under the driver-change lock, by a thread that may wait:
// - a host thread carries out the changes queued before its own, then its own, before it
//   returns, so several host threads changing drivers at once never stop or start one driver
//   on two threads;
// - a listener inside OnIRMessage runs on the reader that would have to be stopped: its change is
//   checked, queued and answered at once, and a hand-off thread carries it out as soon as the
//   listener has returned and the reader has ended, as the last Release on a worker hands the
//   teardown to another thread;
// - a change asked for while this thread is already carrying one out (a status listener called
//   from a driver's Start) waits in the queue for the change under way to end.
// Reading methods take no lock: the current-driver pointer is atomic, and every driver stays
// alive until teardown.
#include "drivers/worker_thread.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "receiver/receiver.h"

namespace {
constexpr const char* kSection = "Remote Control";
constexpr const char* kDriverKey = "Input Driver";

// A listener stays with the driver it was registered on, so clearing must reach every driver:
// a host that switched drivers and then frees its listener is never called on it again.
void ClearStatusCallbacks(DriverList& drivers) {
    for (auto& driver : drivers) driver->SetStatusCallback(nullptr);
}
}  // namespace

IRDriver* CReceiver::CurrentDriver() const {
    return TearingDown() ? nullptr : m_currentDriver.load(std::memory_order_acquire);
}

size_t CReceiver::DriverCount() const { return TearingDown() ? 0 : m_drivers.size(); }

void CReceiver::LoadDriverSelection() {
    try {
        IRDriverIdent persisted;
        persisted.Load(kSection, kDriverKey);
        for (auto& driver : m_drivers) {
            if (driver->GetIdent().Equals(persisted)) {
                m_currentDriver.store(driver.get(), std::memory_order_release);
                return;
            }
        }
    } catch (...) {
        // Nothing usable was read: the first driver, as when nothing is persisted.
    }
    m_currentDriver.store(m_drivers.empty() ? nullptr : m_drivers.front().get(), std::memory_order_release);
}

void CReceiver::SaveDriverSelection() {
    IRDriver* const current = m_currentDriver.load(std::memory_order_acquire);
    if (current == nullptr) return;
    try {
        current->GetIdent().Save(kSection, kDriverKey);
    } catch (...) {
        // Not remembered, like any other failed save.
    }
}

HRESULT CReceiver::GetNumDrivers(ULONG* nDrivers) {
    if (nDrivers == nullptr) return E_POINTER;
    *nDrivers = static_cast<ULONG>(DriverCount());
    return S_OK;
}

HRESULT CReceiver::GetDriverInfo(ULONG driverId, BSTR* name) {
    if (name == nullptr) return E_POINTER;
    if (driverId >= DriverCount()) return E_INVALIDARG;
    try {
        return platform::NarrowToBstr(m_drivers[driverId]->GetName(), name);
    } catch (...) {
        *name = nullptr;
        return E_OUTOFMEMORY;
    }
}

HRESULT CReceiver::GetDriver(ULONG* currentDriver) {
    if (currentDriver == nullptr) return E_POINTER;
    IRDriver* const current = CurrentDriver();
    if (current == nullptr) return E_INVALIDARG;
    // Display names tell the drivers apart; the last equal index is the answer.
    try {
        const std::string name = current->GetName();
        for (size_t i = 0; i < m_drivers.size(); ++i)
            if (m_drivers[i]->GetName() == name) *currentDriver = static_cast<ULONG>(i);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CReceiver::SetDriver(ULONG driverId) {
    if (driverId >= DriverCount()) return E_INVALIDARG;
    return RequestDriverChange(DriverChange::Kind::Select, driverId);
}

HRESULT CReceiver::GetNumDriverOptions(ULONG* nOptions) {
    if (nOptions == nullptr) return E_POINTER;
    IRDriver* const current = CurrentDriver();
    *nOptions = current == nullptr ? 0 : current->GetNumOptions();
    return S_OK;
}

HRESULT CReceiver::GetDriverOptionInfo(ULONG driverOptionId, BSTR* driverOptionName) {
    if (driverOptionName == nullptr) return E_POINTER;
    IRDriver* const current = CurrentDriver();
    if (current == nullptr) return E_INVALIDARG;
    if (driverOptionId >= current->GetNumOptions()) return E_INVALIDARG;
    const char* text = current->GetOptionName(driverOptionId);
    try {
        return platform::NarrowToBstr(text != nullptr ? text : "", driverOptionName);
    } catch (...) {
        *driverOptionName = nullptr;
        return E_OUTOFMEMORY;
    }
}

HRESULT CReceiver::GetDriverOption(ULONG* driverOption) {
    if (driverOption == nullptr) return E_INVALIDARG;
    IRDriver* const current = CurrentDriver();
    if (current == nullptr) return E_INVALIDARG;
    *driverOption = current->GetOption();
    return S_OK;
}

HRESULT CReceiver::SetDriverOption(ULONG driverOptionId) {
    if (CurrentDriver() == nullptr) return E_INVALIDARG;
    return RequestDriverChange(DriverChange::Kind::Option, driverOptionId);
}

HRESULT CReceiver::RequestDriverChange(DriverChange::Kind kind, ULONG index) {
    // A worker cannot carry the change out: the reader to be stopped may be this very thread.
    if (OnWorkerThread()) return QueueDriverChange(kind, index, nullptr, true, nullptr);
    platform::LockGuard change(m_driverChangeLock);
    uint64_t ticket = 0;
    if (m_changeDepth > 0) {
        // Inside a change this thread is carrying out: carried out by the same run, after it.
        const HRESULT queued = QueueDriverChange(kind, index, nullptr, false, &ticket);
        if (SUCCEEDED(queued) && ticket > m_runUpTo) m_runUpTo = ticket;
        return queued;
    }
    HRESULT result = S_OK;
    const HRESULT queued = QueueDriverChange(kind, index, &result, false, &ticket);
    if (FAILED(queued)) return queued;
    // This thread carries out its own change, after those queued before it; later ones are left
    // to their own requesters, so a listener that keeps changing the driver cannot hold it here.
    RunDriverChanges(ticket);
    return result;
}

HRESULT CReceiver::QueueDriverChange(DriverChange::Kind kind, ULONG index, HRESULT* result, bool handOff,
                                     uint64_t* ticket) {
    bool dropReference = false;
    {
        platform::LockGuard queue(m_changeQueueLock);
        // Checked against the driver that is current when this change comes to be carried out.
        IRDriver* const target = m_targetDriver;
        if (kind == DriverChange::Kind::Option && (target == nullptr || index >= target->GetNumOptions()))
            return E_INVALIDARG;
        const uint64_t number = m_nextTicket;
        try {
            m_changeQueue.push_back(DriverChange{kind, index, number, result});
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        ++m_nextTicket;
        if (ticket != nullptr) *ticket = number;
        if (kind == DriverChange::Kind::Select) m_targetDriver = m_drivers[index].get();
        if (!handOff || m_handOffPending) return S_OK;
        // The hand-off's reference keeps the receiver, and its teardown, waiting for it.
        if (AddHandOffReference()) {
            if (platform::StartDetachedThread(&CReceiver::DriverChangeThread, this)) {
                m_handOffPending = true;
                return S_OK;
            }
            dropReference = true;
        }
        // No thread takes the queue before this lock is let go, so refusing the change leaves
        // everything as it was.
        m_changeQueue.pop_back();
        --m_nextTicket;
        m_targetDriver = target;
    }
    if (!dropReference) return E_UNEXPECTED;  // not handed out yet, or being torn down
    // Last, since it may be the last reference.
    Release();
    return E_OUTOFMEMORY;
}

void CReceiver::RunDriverChanges(uint64_t upTo) {
    platform::LockGuard change(m_driverChangeLock);
    m_runUpTo = upTo;
    ++m_changeDepth;
    for (;;) {
        DriverChange next{};
        {
            platform::LockGuard queue(m_changeQueueLock);
            if (m_changeQueue.empty() || m_changeQueue.front().ticket > m_runUpTo) break;
            next = m_changeQueue.front();
            m_changeQueue.pop_front();
        }
        const HRESULT hr = CarryOut(next);
        if (next.result != nullptr) *next.result = hr;
    }
    --m_changeDepth;
    platform::LockGuard queue(m_changeQueueLock);
    // With nothing left to do, a change that failed midway leaves its driver as the target.
    if (m_changeQueue.empty()) m_targetDriver = m_currentDriver.load(std::memory_order_acquire);
}

bool CReceiver::RunHandOff() {
    platform::LockGuard change(m_driverChangeLock);
    uint64_t upTo = 0;
    {
        platform::LockGuard queue(m_changeQueueLock);
        // From here on a worker's change starts a hand-off of its own.
        m_handOffPending = false;
        upTo = m_nextTicket - 1;
    }
    RunDriverChanges(upTo);
    // The reference goes while the lock is still held, unless it is the last: a host whose driver
    // call waited for this run and that then drops its last reference tears down at once itself.
    LONG state = m_ref.load(std::memory_order_relaxed);
    while ((state & kCountMask) > 1) {
        if (m_ref.compare_exchange_weak(state, state - 1, std::memory_order_acq_rel, std::memory_order_relaxed))
            return false;
    }
    return true;
}

HRESULT CReceiver::CarryOut(const DriverChange& change) {
    try {
        IRDriver* const current = m_currentDriver.load(std::memory_order_acquire);
        if (change.kind == DriverChange::Kind::Select) {
            if (current != nullptr) current->Stop();
            IRDriver* const next = m_drivers[change.index].get();
            m_currentDriver.store(next, std::memory_order_release);
            next->Start(this);
            SaveDriverSelection();
        } else {
            // Checked when queued; checked again in case a selection before it failed midway.
            if (current == nullptr || change.index >= current->GetNumOptions()) return E_INVALIDARG;
            current->SetOption(change.index);
        }
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

unsigned CReceiver::DriverChangeThread(void* self) {
    auto* receiver = static_cast<CReceiver*>(self);
    // Not a worker thread: if the hand-off holds the last reference, the teardown runs here.
    if (receiver->RunHandOff()) receiver->Release();
    return 0;
}

HRESULT CReceiver::SupportsDriverOptions() {
    IRDriver* const current = CurrentDriver();
    if (current == nullptr) return S_FALSE;
    return current->SupportsOptions() ? S_OK : S_FALSE;
}

HRESULT CReceiver::GetDriverStatus(BSTR* status) {
    if (status == nullptr) return E_POINTER;
    try {
        IRDriver* const current = CurrentDriver();
        const std::string text = current == nullptr ? "No driver configured" : current->GetStatus();
        return platform::NarrowToBstr(text, status);
    } catch (...) {
        *status = nullptr;
        return E_OUTOFMEMORY;
    }
}

HRESULT CReceiver::RegisterDriverStatusCallback(ULONG* callback) {
    if (callback == nullptr) return UnregisterDriverStatusCallback();
    if (IRDriver* const current = CurrentDriver())
        current->SetStatusCallback(reinterpret_cast<DriverStatusCallback*>(callback));
    return S_OK;
}

HRESULT CReceiver::UnregisterDriverStatusCallback() {
    if (!TearingDown()) ClearStatusCallbacks(m_drivers);
    return S_OK;
}
