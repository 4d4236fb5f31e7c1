// The driver changes: selection at construction, the line of accepted changes, the runner that
// carries them out, the hand-off thread for workers' changes, and closing.
#include "receiver/driver_changes.h"

#include "drivers/driver_settings.h"
#include "drivers/worker_thread.h"
#include "platform/thread.h"

namespace receiver {

namespace {

using driver_settings::kDriverKey;
using driver_settings::kSection;

// The saved selection: the identifier under "Input Driver", else the one the older port setting
// stands for (0: no receiver, the null driver; any other number: an IRMan on that port). An unset
// identity when neither is there. Nothing is written: the new form is saved by the next change.
drivers::IRDriverIdent LoadSelection() {
    drivers::IRDriverIdent persisted;
    if (persisted.Load(kSection, kDriverKey)) return persisted;
    int32_t port = 0;
    if (GV_GetIntA(kSection, driver_settings::kOlderPortKey, &port))
        persisted.Assign(
            drivers::IRDriverIdent(port == 0 ? driver_settings::kNullIdent : driver_settings::kIRManIdent));
    return persisted;
}

}  // namespace

DriverChanges::DriverChanges(drivers::RawCodeSink& sink, drivers::DriverList drivers)
    : m_sink(sink), m_drivers(std::move(drivers)) {}

DriverChanges::~DriverChanges() { DestroyDrivers(); }

void DriverChanges::StartPersisted() {
    drivers::IRDriver* chosen = m_drivers.empty() ? nullptr : m_drivers.front().get();
    try {
        const drivers::IRDriverIdent persisted = LoadSelection();
        for (auto& driver : m_drivers) {
            if (driver->GetIdent().Equals(persisted)) {
                chosen = driver.get();
                break;
            }
        }
    } catch (...) {
        // Nothing usable was read: the first driver, as when nothing is persisted.
    }
    {
        platform::MonitorGuard guard(m_monitor);
        m_target = chosen;
    }
    m_current.store(chosen, std::memory_order_release);
    // Everything a delivery touches is built: from here on the driver may deliver.
    if (chosen != nullptr) chosen->Start(&m_sink);
}

size_t DriverChanges::Count() const { return m_closed.load(std::memory_order_acquire) ? 0 : m_drivers.size(); }

drivers::IRDriver* DriverChanges::Current() const {
    return m_closed.load(std::memory_order_acquire) ? nullptr : m_current.load(std::memory_order_acquire);
}

DriverChanges::Target DriverChanges::Selected() const {
    platform::MonitorGuard guard(m_monitor);
    Target target;
    if (m_closed.load(std::memory_order_relaxed)) return target;
    target.driver = m_target;
    // The last option change for that driver still to be carried out, the one under way included.
    for (auto it = m_queue.rbegin(); it != m_queue.rend(); ++it) {
        if (it->kind == Kind::Option && it->driver == m_target) {
            target.optionPending = true;
            target.option = it->index;
            return target;
        }
    }
    if (m_inProgress && m_running.kind == Kind::Option && m_running.driver == m_target) {
        target.optionPending = true;
        target.option = m_running.index;
    }
    return target;
}

bool DriverChanges::RunningHere() const {
    const uint64_t self = platform::CurrentThreadToken();
    platform::MonitorGuard guard(m_monitor);
    return m_runner == self;
}

bool DriverChanges::Finished(uint64_t ticket) const {
    if (m_inProgress) return ticket < m_running.ticket;
    return m_queue.empty() || ticket < m_queue.front().ticket;
}

HRESULT DriverChanges::Request(Kind kind, ULONG index) {
    const bool worker = drivers::OnWorkerThread();
    const uint64_t self = platform::CurrentThreadToken();
    HRESULT result = S_OK;
    platform::MonitorGuard guard(m_monitor);
    // Closed: as for a receiver without drivers.
    if (m_closed.load(std::memory_order_relaxed)) return E_INVALIDARG;
    if (kind == Kind::Select ? index >= m_drivers.size() : m_target == nullptr || index >= m_target->GetNumOptions())
        return E_INVALIDARG;
    // Inside the run under way: on the runner's own thread (a status listener called from a
    // driver's Start, a window a wait dispatched a message to), or by a status listener a driver
    // of the run calls on its worker (the reader's last status while it is stopped).
    const bool joinsRun = m_runner != 0 && (m_runner == self || drivers::IRDriver::NotifyingHere());
    const bool waits = !worker && !joinsRun;
    const Change change{kind, index, m_nextTicket, kind == Kind::Select ? m_drivers[index].get() : m_target,
                        waits ? &result : nullptr};
    try {
        m_queue.push_back(change);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    drivers::IRDriver* const before = m_target;
    ++m_nextTicket;
    m_target = kind == Kind::Select ? change.driver : before;
    if (joinsRun) {
        if (change.ticket > m_runUpTo) m_runUpTo = change.ticket;
        return S_OK;
    }
    if (worker) {
        if (HandOff()) return S_OK;
        // No thread takes the line before the lock is let go: refusing leaves everything as it was.
        m_queue.pop_back();
        --m_nextTicket;
        m_target = before;
        return E_OUTOFMEMORY;
    }
    // A host thread: it carries its change out itself once it is its turn, with those before it.
    // Later ones are left to their own requesters, so a listener that keeps changing the driver
    // cannot hold this call.
    ++m_requesters;
    while (!Finished(change.ticket)) {
        if (m_runner == 0) {
            m_runner = self;
            m_runUpTo = change.ticket;
            Run();
        } else {
            m_monitor.Wait();
        }
    }
    --m_requesters;
    m_monitor.NotifyAll();
    return result;
}

void DriverChanges::Run() {
    while (!m_closed.load(std::memory_order_relaxed) && !m_queue.empty() &&
           (m_handOffRunning || m_queue.front().ticket <= m_runUpTo)) {
        const Change change = m_queue.front();
        m_queue.pop_front();
        m_running = change;
        m_inProgress = true;
        m_monitor.Unlock();
        const HRESULT hr = CarryOut(change);
        m_monitor.Lock();
        m_inProgress = false;
        if (change.result != nullptr) *change.result = hr;
        m_monitor.NotifyAll();
    }
    m_runner = 0;
    m_handOffRunning = false;
    m_monitor.NotifyAll();
}

HRESULT DriverChanges::CarryOut(const Change& change) {
    try {
        drivers::IRDriver* const current = m_current.load(std::memory_order_acquire);
        if (change.kind == Kind::Select) {
            if (current != nullptr) current->Stop();
            // Closed while the old driver stopped (the last Release in its listener): nothing new
            // is started for a receiver that is going.
            if (m_closed.load(std::memory_order_acquire)) return E_UNEXPECTED;
            m_current.store(change.driver, std::memory_order_release);
            change.driver->Start(&m_sink);
            change.driver->GetIdent().Save(kSection, kDriverKey);
        } else {
            // Checked when accepted; checked again in case a selection before it failed midway.
            if (current == nullptr || change.index >= current->GetNumOptions()) return E_INVALIDARG;
            current->SetOption(change.index);
        }
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

bool DriverChanges::HandOff() {
    // A hand-off that is running takes every change left; one that is waiting to run takes this
    // one too.
    if (m_handOffPending || m_handOffRunning) return true;
    if (!platform::StartDetachedThread(&DriverChanges::HandOffThread, this)) return false;
    m_handOffPending = true;
    ++m_handOffThreads;
    return true;
}

unsigned DriverChanges::HandOffThread(void* self) {
    // Nothing of this object is touched once RunHandOff has let go of the lock: the owner may be
    // destroying it by then.
    static_cast<DriverChanges*>(self)->RunHandOff();
    return 0;
}

void DriverChanges::RunHandOff() {
    platform::MonitorGuard guard(m_monitor);
    while (m_runner != 0) m_monitor.Wait();
    m_handOffPending = false;
    if (!m_queue.empty()) {
        m_runner = platform::CurrentThreadToken();
        m_handOffRunning = true;
        Run();
    }
    --m_handOffThreads;
    m_monitor.NotifyAll();
}

void DriverChanges::Close() {
    platform::MonitorGuard guard(m_monitor);
    m_closed.store(true, std::memory_order_release);
    for (const Change& change : m_queue)
        if (change.result != nullptr) *change.result = E_UNEXPECTED;
    m_queue.clear();
    m_target = m_current.load(std::memory_order_acquire);
    m_monitor.NotifyAll();
}

void DriverChanges::WaitUntilIdle() {
    platform::MonitorGuard guard(m_monitor);
    // The runner is one of them.
    while (m_requesters != 0 || m_handOffThreads != 0) m_monitor.Wait();
}

void DriverChanges::ClearStatusCallbacks() {
    // A listener stays with the driver it was registered on, so clearing must reach every driver:
    // a host that switched drivers and then frees its listener is never called on it again.
    for (auto& driver : m_drivers) driver->SetStatusCallback(nullptr);
}

void DriverChanges::DetachCurrent() {
    if (drivers::IRDriver* current = m_current.load(std::memory_order_acquire)) current->Detach();
}

void DriverChanges::DestroyDrivers() {
    m_current.store(nullptr, std::memory_order_release);
    for (auto& driver : m_drivers) driver.reset();
    m_drivers.clear();
}

}  // namespace receiver
