// The driver for the IRMan serial infrared receiver: its COM port option, the opening sequence
// that powers and checks the device, the reader thread that delivers its six-byte codes, and
// the stop sequence.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "drivers/reader_driver.h"
#include "platform/serial_port.h"

namespace drivers {

class IRManDriver : public ReaderDriver {
public:
    IRManDriver();
    ~IRManDriver() override;

    std::string GetName() override;
    std::string GetIdentString() override;
    void Detach() override;
    bool SupportsOptions() override;
    uint32_t GetNumOptions() override;
    const char* GetOptionName(uint32_t index) override;
    uint32_t GetOption() override;
    void SetOption(uint32_t index) override;

    // Partial frames dropped because their bytes came too far apart, since construction.
    uint32_t DiscardedFragments() const { return m_discardedFragments.load(std::memory_order_relaxed); }
    // The port number of the last opening (option index + 1).
    int32_t PortNumber() const { return m_portNumber; }

protected:
    // Hands one accepted code to the receiver, on the reader thread.
    virtual void DeliverRawCode(RawCodeSink* receiver, uint32_t low, uint32_t high);

private:
    // The opening sequence: port, line settings, power cycle, handshake, then the reader.
    void OpenLink() override;
    void ReadLoop() override;
    // While a frame's later bytes are awaited: touches the delivery path (see RawCodeSink).
    static void WarmDelivery(void* self);
    // Lowers the lines and closes the port a joined reader used (null when the reader closed it
    // after a hang-up); the wake-up event goes in any case.
    void CloseLink(bool readerJoined) override;
    // Closes what a failed opening had opened and reports that no device answered; `why` is for
    // the irman debug channel.
    void FailOpening(const char* why);

    // This driver's own link: port, the read request's wake-up event and port number.
    std::unique_ptr<platform::SerialPort> m_port;
    std::unique_ptr<platform::SerialWakeEvent> m_readEvent;
    int32_t m_portNumber = 0;
    std::atomic<uint32_t> m_discardedFragments{0};
};

}  // namespace drivers
