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

    // Sets or (with null) clears the status listener, under the status lock.
    void SetStatusCallback(DriverStatusCallback* callback);

protected:
    platform::RecursiveMutex m_statusLock;
    // The receiver a started driver delivers to; written by the host's thread, read by a worker.
    std::atomic<RawCodeSink*> m_receiver{nullptr};

private:
    DriverStatusCallback* m_statusCallback = nullptr;
    std::string m_status;
};

// The drivers of a receiver, in identifier order; the receiver owns them.
using DriverList = std::vector<std::unique_ptr<IRDriver>>;
