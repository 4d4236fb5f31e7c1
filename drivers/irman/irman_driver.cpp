// The IRMan driver: option and status, opening sequence, reader thread and stop sequence.
#include "drivers/irman/irman_driver.h"

#include "drivers/debug_channels.h"
#include "drivers/delivery_gate.h"
#include "drivers/driver_settings.h"
#include "drivers/driver_strings.h"
#include "drivers/irman/irman_link.h"
#include "drivers/irman/older_port_map.h"
#include "hostlibs/gorvik/gorvik.h"
#include "platform/clock.h"
#include "platform/resources.h"

namespace drivers {

namespace {

constexpr const char* kOptionNames[] = {"COM1:", "COM2:", "COM3:", "COM4:"};
constexpr uint32_t kOptionCount = 4;

// Pauses of the opening sequence, in milliseconds.
constexpr uint32_t kPowerOffMs = 250;
constexpr uint32_t kPowerOnMs = 250;
constexpr uint32_t kAfterPurgeMs = 2;
constexpr uint32_t kAfterWriteMs = 10;
constexpr uint32_t kBeforeSecondByteMs = 2;
constexpr uint32_t kAnswerMs = 100;

constexpr uint8_t kHandshake1 = 'I';
constexpr uint8_t kHandshake2 = 'R';

void Pause(uint32_t ms) { platform::CurrentClock().Sleep(ms); }

const char* OpenErrorText(platform::SerialOpenError error) {
    switch (error) {
        case platform::SerialOpenError::None: return "no error given";
        case platform::SerialOpenError::NotFound: return "no such port or device";
        case platform::SerialOpenError::AccessDenied: return "access denied";
        case platform::SerialOpenError::Busy: return "another program holds it";
        case platform::SerialOpenError::NotSerial: return "not a serial line";
        case platform::SerialOpenError::Other: return "the system refused";
    }
    return "the system refused";
}

// The code of a frame as the driver delivers it (bits 0 to 47), for debug lines.
unsigned long long FrameCode(const uint8_t* code) {
    unsigned long long value = 0;
    for (size_t i = irman::kCodeBytes; i-- > 0;) value = value << 8 | code[i];
    return value;
}

}  // namespace

IRManDriver::IRManDriver() : ReaderDriver("IRManDriver") {}

IRManDriver::~IRManDriver() {
    Trace("Stopping");
    Halt();
}

std::string IRManDriver::GetName() { return platform::LoadResourceString(IDS_IRMAN_NAME); }

std::string IRManDriver::GetIdentString() { return driver_settings::kIRManIdent; }

void IRManDriver::Detach() {
    // Cleared first, so the woken reader finds it null and leaves.
    m_receiver.store(nullptr, std::memory_order_release);
    if (m_readEvent != nullptr) m_readEvent->Signal();
}

bool IRManDriver::SupportsOptions() { return true; }

uint32_t IRManDriver::GetNumOptions() { return kOptionCount; }

const char* IRManDriver::GetOptionName(uint32_t index) {
    return index < kOptionCount ? kOptionNames[index] : "Unknown!";
}

uint32_t IRManDriver::GetOption() { return driver_settings::SavedIRManOption(); }

void IRManDriver::SetOption(uint32_t index) {
    GV_SetIntA(driver_settings::kSection, driver_settings::kIRManOptionKey, static_cast<int32_t>(index));
    Restart();
}

void IRManDriver::DeliverRawCode(RawCodeSink* receiver, uint32_t low, uint32_t high) {
    receiver->DispatchRawCode(low, high);
}

void IRManDriver::OpenLink() {
    m_running.store(false);
    ChangeStatus(platform::LoadResourceString(IDS_IRMAN_INITIALISING), false);
    // Detached while that was announced (the receiver's last reference went in its listener):
    // no device is opened for a receiver that is going.
    if (m_receiver.load(std::memory_order_acquire) == nullptr) return;

    platform::SerialSystem& serial = platform::CurrentSerialSystem();
    m_readEvent = serial.CreateWakeEvent();
    if (m_readEvent == nullptr) return;  // nothing touched; the status stays "initialising"

    m_port.reset();
    m_portNumber = static_cast<int32_t>(GetOption() + 1u);
    if (m_portNumber <= 0) return FailOpening("no port is selected");

    // One digit only: port 10 opens COM0, 12 opens COM2.
    const char name[5] = {'C', 'O', 'M', static_cast<char>('0' + m_portNumber % 10), '\0'};
    irman::ImportOlderPortMap();
    platform::SerialOpenError error = platform::SerialOpenError::None;
    m_port = serial.OpenPort(name, &error);
    if (m_port == nullptr) return FailOpening(OpenErrorText(error));

    platform::SerialPort& port = *m_port;
    platform::SerialSettings saved;
    if (!port.GetSettings(&saved)) {
        port.Escape(platform::SerialLine::ClearDtr);
        port.Escape(platform::SerialLine::ClearRts);
        return FailOpening("cannot read the line settings");
    }
    platform::SerialSettings line = saved;
    line.baudRate = 9600;
    line.byteSize = 8;
    line.parity = platform::SerialParity::None;
    line.stopBits = platform::SerialStopBits::One;
    line.dtrControl = false;  // the driver drives DTR and RTS itself
    line.rtsControl = false;
    line.raw = true;
    if (!port.SetSettings(line)) {
        port.Escape(platform::SerialLine::ClearDtr);
        port.Escape(platform::SerialLine::ClearRts);
        return FailOpening("cannot set the line settings");
    }

    // Power cycle: the device is powered from DTR and RTS.
    port.Escape(platform::SerialLine::ClearDtr);
    port.Escape(platform::SerialLine::ClearRts);
    Pause(kPowerOffMs);
    port.Escape(platform::SerialLine::SetDtr);
    port.Escape(platform::SerialLine::SetRts);
    Pause(kPowerOnMs);

    port.Purge();
    Pause(kAfterPurgeMs);

    // Write errors are not examined: a byte that did not reach the device shows as no answer.
    port.WriteByte(kHandshake1);
    Pause(kAfterWriteMs);
    Pause(kBeforeSecondByteMs);
    port.WriteByte(kHandshake2);
    Pause(kAfterWriteMs);
    Pause(kAnswerMs);

    uint8_t answer[2] = {0, 0};
    if (!port.ReadNow(answer, 2)) {
        port.Escape(platform::SerialLine::ClearDtr);
        port.Escape(platform::SerialLine::ClearRts);
        port.SetSettings(saved);
        return FailOpening("no answer to the handshake");
    }
    if (answer[0] != 'O' || answer[1] != 'K') {
        port.SetSettings(saved);
        port.Escape(platform::SerialLine::ClearDtr);
        port.Escape(platform::SerialLine::ClearRts);
        if (DebugOn(DebugChannel::IRMan))
            DebugLine(DebugChannel::IRMan, "%s: the handshake was answered %02X %02X, not OK", name, answer[0],
                      answer[1]);
        return FailOpening("no device answered");
    }
    if (DebugOn(DebugChannel::IRMan)) DebugLine(DebugChannel::IRMan, "%s: opened; the device answered OK", name);

    // Running, and said so, before the reader exists: Start returns with the status and InitOK
    // in agreement, and a listener hearing "running" finds the driver initialised.
    m_running.store(true);
    ChangeStatus(platform::LoadResourceString(IDS_IRMAN_RUNNING), true);
    // Its listener may have opened the port anew (a restart from inside the call): that opening
    // is the driver's now. Or it stopped or detached the driver (the receiver's last Release):
    // then no reader is started, and the device goes down again.
    if (m_port.get() != &port) return;
    if (!m_running.load() || m_readEvent == nullptr || m_receiver.load(std::memory_order_acquire) == nullptr) {
        m_running.store(false);
        port.Escape(platform::SerialLine::ClearDtr);
        port.Escape(platform::SerialLine::ClearRts);
        m_port.reset();
        m_readEvent.reset();
        ChangeStatus(platform::LoadResourceString(IDS_IRMAN_NOT_RUNNING), false);
        return;
    }
    if (!StartReader()) {
        m_running.store(false);
        // No reader: power the device down and give the port back rather than keep it open.
        port.Escape(platform::SerialLine::ClearDtr);
        port.Escape(platform::SerialLine::ClearRts);
        return FailOpening("cannot start the reader thread");
    }
}

void IRManDriver::FailOpening(const char* why) {
    // The port's name as OpenPort makes it, from the last digit of the number.
    if (DebugOn(DebugChannel::IRMan)) {
        if (m_portNumber > 0)
            DebugLine(DebugChannel::IRMan, "COM%d: not opened: %s", static_cast<int>(m_portNumber % 10), why);
        else
            DebugLine(DebugChannel::IRMan, "not opened: %s", why);
    }
    m_port.reset();
    m_readEvent.reset();
    ChangeStatus(platform::LoadResourceString(IDS_IRMAN_NO_DEVICE), false);
}

void IRManDriver::CloseLink(bool readerJoined) {
    if (readerJoined) {
        if (m_port != nullptr) {
            m_port->Escape(platform::SerialLine::ClearDtr);
            m_port->Escape(platform::SerialLine::ClearRts);
        }
        m_port.reset();
    }
    m_readEvent.reset();
}

void IRManDriver::WarmDelivery(void* self) {
    auto* driver = static_cast<IRManDriver*>(self);
    // The clock and the gate the completed frame will read first.
    static_cast<void>(platform::CurrentClock().TickCount());
    static_cast<void>(irman::LastDeliveryTime());
    RawCodeSink* receiver = driver->m_receiver.load(std::memory_order_acquire);
    if (receiver != nullptr) receiver->WarmDelivery();
}

void IRManDriver::ReadLoop() {
    uint8_t code[8] = {};
    if (m_receiver.load(std::memory_order_acquire) != nullptr) {
        platform::Clock& clock = platform::CurrentClock();
        for (;;) {
            platform::SerialPort* port = m_port.get();
            if (port == nullptr) break;
            const irman::FrameRead result = irman::ReadFrame(*port, *m_readEvent, code, irman::kCodeBytes,
                                                             &m_discardedFragments, &WarmDelivery, this);
            if (result == irman::FrameRead::Complete) {
                const uint32_t now = clock.TickCount();
                if (DebugOn(DebugChannel::IRMan))
                    DebugLine(DebugChannel::IRMan, "read %02X %02X %02X %02X %02X %02X (code 0x%012llX)", code[0],
                              code[1], code[2], code[3], code[4], code[5], FrameCode(code));
                if (DeliveryGatePasses(now, irman::LastDeliveryTime())) {
                    RawCodeSink* receiver = m_receiver.load(std::memory_order_acquire);
                    if (receiver != nullptr) {
                        const uint32_t low = static_cast<uint32_t>(code[0]) | static_cast<uint32_t>(code[1]) << 8 |
                                             static_cast<uint32_t>(code[2]) << 16 |
                                             static_cast<uint32_t>(code[3]) << 24;
                        const uint32_t high = static_cast<uint32_t>(code[4]) | static_cast<uint32_t>(code[5]) << 8;
                        DeliverRawCode(receiver, low, high);
                    }
                    // Measured from the end of the delivery.
                    irman::SetLastDeliveryTime(clock.TickCount());
                } else if (DebugOn(DebugChannel::IRMan)) {
                    DebugLine(DebugChannel::IRMan, "gated 0x%012llX: %u ms since the last delivery (the gate is %u ms)",
                              FrameCode(code), static_cast<unsigned>(now - irman::LastDeliveryTime()),
                              static_cast<unsigned>(kDeliveryGateMs));
                }
            } else if (result == irman::FrameRead::HungUp) {
                // The line is gone (adapter pulled out, device hung up): reading on would only
                // fail again (the status below says so). A restart (SetDriverOption, SetDriver)
                // opens the port anew.
                // Give the port back now rather than at the next stop: lower the lines and close
                // it, which lifts the exclusive lock, so a re-plugged adapter is not kept off its
                // old device name. The host's thread touches the port only after joining this one.
                if (DebugOn(DebugChannel::IRMan))
                    DebugLine(DebugChannel::IRMan, "the line hung up; the port is closed");
                port->Escape(platform::SerialLine::ClearDtr);
                port->Escape(platform::SerialLine::ClearRts);
                m_port.reset();
                break;
            } else if (result == irman::FrameRead::Failed) {
                // Never spin on a port that keeps failing; a stop still ends this pause at once.
                m_readEvent->Wait(irman::kFailedReadPauseMs);
            }
            if (m_receiver.load(std::memory_order_acquire) == nullptr) break;
        }
    }
    ChangeStatus(platform::LoadResourceString(IDS_IRMAN_NOT_RUNNING), false);
}

}  // namespace drivers
