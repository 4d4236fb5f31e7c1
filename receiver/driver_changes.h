// The receiver's drivers, the one that runs, and the changes of driver and option that hosts and
// listeners ask for (SetDriver, SetDriverOption). The rules it keeps:
// - A change is accepted (checked, and given its place in line) at once. From then on every
//   reading answers for the target: the driver and option that the accepted changes select, in
//   order. An option is checked against the driver that the changes before it select.
// - Changes are carried out in that order, one at a time, by one thread at a time (the runner).
//   Carrying one out may wait for a driver's worker to end, so a worker (a driver's reader, a
//   delivery) is never the runner: its change is accepted and a hand-off thread carries it out.
// - A host thread's request returns once its own change has been carried out. A change asked
//   for inside the run under way (on the runner's thread, or by a status listener a driver
//   calls meanwhile) joins that run and is carried out before the runner's request returns.
// - Closing drops every change not yet begun and accepts none after. Its owner closes at its last
//   Release and waits for the change under way, and for every thread inside a change to be done
//   with this object, before it destroys the drivers.
// - Its lock is held only briefly and never while a driver is carried through a change; a host
//   thread waiting for its turn waits as a modal wait does.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "drivers/ir_driver.h"
#include "drivers/raw_code_sink.h"
#include "platform/modal_wait.h"
#include "tovarra/tovarra.h"

namespace receiver {

class DriverChanges {
public:
    enum class Kind { Select, Option };

    // The target: the driver the accepted changes select, and the option the last accepted
    // option change chose for it, if one is still to be carried out.
    struct Target {
        drivers::IRDriver* driver = nullptr;
        bool optionPending = false;
        uint32_t option = 0;
    };

    // `sink` is what a started driver delivers to.
    DriverChanges(drivers::RawCodeSink& sink, drivers::DriverList drivers);
    // Destroys the drivers that are left (see DestroyDrivers).
    ~DriverChanges();
    DriverChanges(const DriverChanges&) = delete;
    DriverChanges& operator=(const DriverChanges&) = delete;

    // Selects the persisted driver (the first of the list when none matches) and starts it.
    void StartPersisted();

    // The number of drivers; 0 once closed.
    size_t Count() const;
    // The driver at an index below Count().
    drivers::IRDriver& Driver(size_t index) const { return *m_drivers[index]; }
    // The driver that runs; null once closed.
    drivers::IRDriver* Current() const;
    // What the accepted changes select; no driver once closed.
    Target Selected() const;

    // Accepts a change and sees it carried out (see the rules above). E_INVALIDARG for an index
    // out of range and once closed, E_UNEXPECTED for a change that closing dropped before it was
    // begun, E_OUTOFMEMORY when it could not be queued or handed off.
    HRESULT Request(Kind kind, ULONG index);
    // True while the calling thread carries out changes.
    bool RunningHere() const;

    // Drops every change not yet begun; from now on none is accepted and the readings answer as
    // for a receiver without drivers. Never waits.
    void Close();
    // Waits until no thread is inside a change (a host's request, waiting or carrying changes out,
    // or a hand-off thread) and so none will touch this object again. Not on such a thread.
    void WaitUntilIdle();
    // Clears every driver's status listener: a notification in progress on another thread ends
    // first, and none begins afterwards.
    void ClearStatusCallbacks();
    // Tells the current driver to stop delivering, without waiting for it.
    void DetachCurrent();
    // Destroys the drivers in list order (each waits for its own worker).
    void DestroyDrivers();

private:
    struct Change {
        Kind kind;
        ULONG index;
        uint64_t ticket;  // its place in line
        // The driver it selects (Select) or the one its option was checked against (Option).
        drivers::IRDriver* driver;
        // Where the host thread that waits for it reads the outcome; null when nobody waits.
        HRESULT* result;
    };

    // With the lock held: whether every change up to the ticket has been carried out or dropped.
    bool Finished(uint64_t ticket) const;
    // With the lock held, by the runner: carries out the changes of its run, letting the lock go
    // around each one; returns with the lock held and the thread no longer the runner.
    void Run();
    HRESULT CarryOut(const Change& change);
    // With the lock held, for a change a worker asked for: makes sure a hand-off thread carries
    // it out. False when no thread could be started.
    bool HandOff();
    static unsigned HandOffThread(void* self);
    void RunHandOff();

    drivers::RawCodeSink& m_sink;
    drivers::DriverList m_drivers;
    std::atomic<drivers::IRDriver*> m_current{nullptr};
    std::atomic<bool> m_closed{false};

    // Guards what follows; held briefly, and waited on by host threads for their turn.
    mutable platform::Monitor m_monitor;
    std::deque<Change> m_queue;  // accepted and not yet begun, in ticket order
    bool m_inProgress = false;   // the runner is carrying out m_running
    Change m_running{};
    uint64_t m_nextTicket = 1;
    drivers::IRDriver* m_target = nullptr;
    uint64_t m_runner = 0;          // the runner's thread token; 0 when no change is carried out
    uint64_t m_runUpTo = 0;         // a host runner's last ticket; later ones are left for others
    bool m_handOffRunning = false;  // the runner is a hand-off thread, which runs until none is left
    bool m_handOffPending = false;  // a hand-off thread has been started and is not the runner yet
    int m_handOffThreads = 0;       // hand-off threads started and not yet done with this object
    int m_requesters = 0;           // host threads inside Request, waiting or carrying changes out
};

}  // namespace receiver
