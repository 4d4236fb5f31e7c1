// The driver for the IRMan serial infrared receiver: its COM port option, the opening sequence
// that powers and checks the device, the reader thread that delivers its six-byte codes, and
// the stop sequence.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "drivers/ir_driver.h"
#include "platform/serial_port.h"
#include "platform/thread.h"

class IRManDriver : public IRDriver {
public:
    static constexpr const char* kIdent = "IRManDriverV1";

    IRManDriver();
    ~IRManDriver() override;

    std::string GetName() override;
    std::string GetIdentString() override;
    bool Start(RawCodeSink* receiver) override;
    bool Stop() override;
    void Detach() override;
    bool IsInitialised() override;
    bool SupportsOptions() override;
    uint32_t GetNumOptions() override;
    const char* GetOptionName(uint32_t index) override;
    uint32_t GetOption() override;
    bool SetOption(uint32_t index) override;

    // True while the reader thread runs its loop.
    bool ReaderActive() const { return m_readerActive.load(std::memory_order_acquire); }
    // Partial frames dropped because their bytes came too far apart, since construction.
    uint32_t DiscardedFragments() const { return m_discardedFragments.load(std::memory_order_relaxed); }
    // The port number of the last opening (option index + 1).
    int32_t PortNumber() const { return m_portNumber; }

protected:
    // Hands one accepted code to the receiver, on the reader thread.
    virtual void DeliverRawCode(RawCodeSink* receiver, uint32_t low, uint32_t high);
    // Starts the reader thread; false when the platform could not create it.
    virtual bool StartReaderThread(platform::Thread& thread, platform::Thread::Entry entry, void* arg);

private:
    void OpenPort();
    // Closes what a failed opening had opened and reports that no device answered; `why` is for
    // the irman debug channel.
    void FailOpening(const char* why);
    void StopSequence();
    static unsigned ReaderThread(void* self);
    void ReadLoop();

    // The receiver the last Start was given. Unlike the back-pointer, which a stop clears (on the
    // reader thread too), it stays: SetOption restarts the driver with it.
    std::atomic<RawCodeSink*> m_startedFor{nullptr};
    std::atomic<bool> m_readerActive{false};
    platform::Thread m_readerThread;
    // Set by the host's thread around the reader's start, cleared by a stop on any thread (a
    // listener may stop the driver on the reader thread) and read by IsInitialised on any.
    std::atomic<bool> m_running{false};

    // This driver's own link: port, the read request's wake-up event and port number.
    std::unique_ptr<platform::SerialPort> m_port;
    std::unique_ptr<platform::SerialWakeEvent> m_readEvent;
    int32_t m_portNumber = 0;
    std::atomic<uint32_t> m_discardedFragments{0};
};
