// The abstract input driver: what the receiver asks of every driver, and the status text with
// its listener that the base class keeps for all of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/ir_driver_ident.h"
#include "drivers/raw_code_sink.h"
#include "platform/modal_wait.h"
#include "platform/mutex.h"
#include "tovarra/tovarra.h"

namespace drivers {

class IRDriver {
public:
    IRDriver() = default;
    virtual ~IRDriver();
    IRDriver(const IRDriver&) = delete;
    IRDriver& operator=(const IRDriver&) = delete;

    // The contract every driver keeps. The receiver calls Start, Stop and SetOption from one
    // thread at a time (its change runner: a host thread, or its own hand-off thread for changes a
    // worker asked for), never while it holds a lock of its own, and only on the current driver;
    // the query methods may come from any host thread at any time, also while a change runs. A
    // driver never calls the receiver from inside these methods except through the sink it was
    // started with, and never waits for a host thread.

    // The name a user sees ("IRMan Infrared Receiver"); never changes.
    virtual std::string GetName() = 0;
    // The identifier the settings keep for this driver ("IRManDriverV1"); never changes.
    virtual std::string GetIdentString() = 0;
    virtual IRDriverIdent GetIdent();
    // Begins reception for `receiver`: opens the device or connection, reports each step through
    // the status, and from then on delivers codes to the sink on a worker of its own. Returns once
    // the status is settled (running, or why not), or, where the link would wait on a network,
    // while the status says the driver is connecting: its worker makes the link and settles the
    // status, so no host call waits for the network. Trouble is reported through the status and
    // IsInitialised, never thrown. Also called on a driver that is already started (a restart),
    // and, from a listener's direct call, on the driver's own worker: there it must not wait for
    // that worker.
    virtual void Start(RawCodeSink* receiver) = 0;
    // Ends reception: once it returns on a host thread the worker has ended and no code is
    // delivered any more. On the driver's own worker (a listener's call) it only asks the worker
    // to end. Harmless on a driver that is not started.
    virtual void Stop() = 0;
    // The status text; cheap, never waits for a listener.
    virtual std::string GetStatus();
    // Stores the text and tells the status listener on the calling thread (any of the driver's),
    // without the status lock held: the listener may call back into the module.
    virtual void SetStatus(std::string text);
    // The receiver is going: no code may be delivered to the sink after this returns. Called
    // once, before the driver is destroyed, possibly from inside one of its own deliveries; it
    // must not block.
    virtual void Detach() = 0;
    // True exactly while the driver is receiving (what the status last said of readiness).
    virtual bool IsInitialised() = 0;
    // Options: how many the driver offers and their names (static texts), the one saved, and
    // SetOption, which saves the choice and restarts a started driver with it; SetOption is
    // called only with an index below GetNumOptions. Drivers without options keep the defaults
    // (none, and SetOption does nothing).
    virtual bool SupportsOptions();
    virtual uint32_t GetNumOptions();
    virtual const char* GetOptionName(uint32_t index);
    virtual uint32_t GetOption();
    virtual void SetOption(uint32_t index);

    // True on a thread while a status listener of any driver is being called on it.
    static bool NotifyingHere();

    // Sets or (with null) clears the status listener. A notification in progress on another
    // thread ends first, so a listener that was replaced or cleared is not called once this has
    // returned; the listener itself may call it from inside its notification.
    void SetStatusCallback(DriverStatusCallback* callback);

protected:
    // Sets the status text and whether the driver is ready (what IsInitialised answers) in one
    // step, so that readers of both never see them disagree; notifies as SetStatus does.
    void ChangeStatus(std::string text, bool ready);
    // What the last ChangeStatus said of readiness; false before the first.
    bool StatusReady();

    // The receiver a started driver delivers to; written by the host's thread, read by a worker.
    std::atomic<RawCodeSink*> m_receiver{nullptr};

private:
    void StoreAndNotify(std::string text, const bool* ready);

    // Guards the text and readiness; held only to read or write them, never across a call out,
    // so reading the status never waits for a listener.
    platform::RecursiveMutex m_statusLock;
    // Guards the listener and is held while it is called: notifications come one at a time, in
    // the order of the changes, and a change of listener waits for one in progress.
    platform::ModalLock m_notifyLock;
    DriverStatusCallback* m_statusCallback = nullptr;
    std::string m_status;
    bool m_ready = false;
};

// The drivers of a receiver, in identifier order; the receiver owns them.
using DriverList = std::vector<std::unique_ptr<IRDriver>>;

}  // namespace drivers
