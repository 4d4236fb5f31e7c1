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

class IRDriver {
public:
    IRDriver() = default;
    virtual ~IRDriver();
    IRDriver(const IRDriver&) = delete;
    IRDriver& operator=(const IRDriver&) = delete;

    virtual std::string GetName() = 0;
    virtual std::string GetIdentString() = 0;
    virtual IRDriverIdent GetIdent();
    virtual bool Start(RawCodeSink* receiver) = 0;
    virtual bool Stop() = 0;
    virtual std::string GetStatus();
    virtual void SetStatus(std::string text);
    virtual void Detach() = 0;
    virtual bool IsInitialised() = 0;
    virtual bool SupportsOptions();
    virtual uint32_t GetNumOptions();
    virtual const char* GetOptionName(uint32_t index);
    virtual uint32_t GetOption();
    virtual bool SetOption(uint32_t index);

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
