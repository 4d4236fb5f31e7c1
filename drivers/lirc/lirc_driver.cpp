// The LIRC client driver: option and status, connection, reader thread with its reconnection,
// and the delivery gate.
#include "drivers/lirc/lirc_driver.h"

#include <chrono>

#include "drivers/debug_channels.h"
#include "drivers/delivery_gate.h"
#include "drivers/driver_settings.h"
#include "drivers/driver_strings.h"
#include "drivers/lirc/lirc_protocol.h"
#include "hostlibs/dravix/dravix.h"
#include "hostlibs/gorvik/gorvik.h"
#include "platform/clock.h"
#include "platform/resources.h"

namespace drivers {

namespace {

std::string Text(unsigned id) { return platform::LoadResourceString(id); }

}  // namespace

LircDriver::LircDriver() : ReaderDriver("LircDriver") {}

LircDriver::~LircDriver() { Halt(); }

std::string LircDriver::GetName() { return Text(IDS_LIRC_NAME); }

std::string LircDriver::GetIdentString() { return driver_settings::kLircIdent; }

void LircDriver::OpenLink() {
    m_running.store(false);
    ChangeStatus(Text(IDS_LIRC_CONNECTING), false);
    // Detached while that was announced (the receiver's last reference went in its listener):
    // nothing is connected for a receiver that is going.
    if (m_receiver.load(std::memory_order_acquire) == nullptr) return;

    std::string problem;
    if (!lirc::ResolveEndpoint(GetOption(), &m_endpoint, &problem)) {
        if (DebugOn(DebugChannel::Lirc))
            DebugLine(DebugChannel::Lirc, "no connection: cannot read the endpoint %s (%s)", m_endpoint.text.c_str(),
                      problem.c_str());
        SetStatus(Text(IDS_LIRC_BAD_ENDPOINT) + " " + m_endpoint.text + " (" + problem + ")");
        return;
    }
    if (m_endpoint.local && !platform::StreamSocket::HasLocalSockets()) {
        if (DebugOn(DebugChannel::Lirc))
            DebugLine(DebugChannel::Lirc, "no connection to %s: this system has no local sockets",
                      m_endpoint.text.c_str());
        SetStatus(Text(IDS_LIRC_NO_LOCAL_SOCKETS));
        return;
    }
    m_wake = std::make_unique<platform::SocketWakeEvent>();
    if (!m_wake->Ok()) {
        m_wake.reset();
        return;  // nothing touched; the status stays "connecting"
    }
    // A local socket answers at once (a connect to it never waits on a network), so it is tried
    // here and a start returns with its status settled. A network server is looked up and
    // connected by the reader, so that no host call waits for a resolver or for a server that
    // does not answer; until the first answer the status says the driver is connecting. A
    // server that is not there yet is looked for again by the reader, with its back-off.
    const bool connected = m_endpoint.local && Connect();
    m_running.store(true);
    // Said before the reader exists, so a start that connected returns with its status in place.
    if (connected) SetConnected();
    {
        platform::MonitorGuard guard(m_firstAnswerMonitor);
        m_firstAnswer = m_endpoint.local;
    }
    if (!StartReader()) {
        m_running.store(false);
        m_socket.reset();
        m_wake.reset();
        ChangeStatus(Text(IDS_LIRC_NOT_RUNNING), false);
        return;
    }
    // A network server that answers at once is reported when the start returns, as a local one
    // is; one that does not holds the start no longer than kFirstAnswerWaitMs.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFirstAnswerWaitMs);
    platform::MonitorGuard guard(m_firstAnswerMonitor);
    while (!m_firstAnswer) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        m_firstAnswerMonitor.WaitFor(static_cast<uint32_t>(left));
    }
}

void LircDriver::SetFirstAnswer() {
    platform::MonitorGuard guard(m_firstAnswerMonitor);
    m_firstAnswer = true;
    m_firstAnswerMonitor.NotifyAll();
}

void LircDriver::Detach() {
    // Cleared first, so the woken reader finds it null and leaves.
    m_receiver.store(nullptr, std::memory_order_release);
    if (m_wake != nullptr) m_wake->Signal();
}

bool LircDriver::SupportsOptions() { return true; }

uint32_t LircDriver::GetNumOptions() { return lirc::kOptionCount; }

const char* LircDriver::GetOptionName(uint32_t index) {
    return index < lirc::kOptionCount ? lirc::kOptionNames[index] : "Unknown!";
}

uint32_t LircDriver::GetOption() { return lirc::SavedOption(); }

void LircDriver::SetOption(uint32_t index) {
    GV_SetIntA(lirc::kSection, lirc::kOptionKey, static_cast<int32_t>(index));
    Restart();
}

void LircDriver::DeliverRawCode(RawCodeSink* receiver, uint32_t low, uint32_t high) {
    receiver->DispatchRawCode(low, high);
}

bool LircDriver::PauseBeforeRetry(uint32_t ms, platform::SocketWakeEvent& wake) { return !wake.Wait(ms); }

bool LircDriver::Connect() {
    if (DebugOn(DebugChannel::Lirc))
        DebugLine(DebugChannel::Lirc, "connecting to %s (%s)", m_endpoint.text.c_str(),
                  m_endpoint.local ? "local socket" : "TCP");
    std::string reason;
    if (m_endpoint.local)
        m_socket = platform::StreamSocket::ConnectLocal(m_endpoint.path, &reason);
    else
        m_socket = platform::StreamSocket::ConnectTcp(m_endpoint.host, m_endpoint.port, kConnectTimeoutMs, &reason,
                                                      m_wake.get());
    if (m_socket == nullptr) {
        if (DebugOn(DebugChannel::Lirc))
            DebugLine(DebugChannel::Lirc, "cannot connect to %s: %s", m_endpoint.text.c_str(), reason.c_str());
        // An attempt a stop ended says nothing about the server.
        if (m_receiver.load(std::memory_order_acquire) != nullptr)
            SetStatus(Text(IDS_LIRC_NO_SERVER) + " " + m_endpoint.text + " (" + reason + ")");
        return false;
    }
    m_connections.fetch_add(1, std::memory_order_relaxed);
    if (DebugOn(DebugChannel::Lirc)) DebugLine(DebugChannel::Lirc, "connected to %s", m_endpoint.text.c_str());
    return true;
}

void LircDriver::CloseLink(bool) {
    m_socket.reset();
    m_wake.reset();
}

void LircDriver::SetConnected() { ChangeStatus(Text(IDS_LIRC_RUNNING), true); }

void LircDriver::ReadLoop() {
    platform::Clock& clock = platform::CurrentClock();
    lirc::LineReader lines;
    uint32_t retryMs = kFirstRetryMs;
    uint8_t buffer[4096];
    // A network server's first attempt is the reader's, at once (a local one was tried by the start).
    bool firstAttempt = m_socket == nullptr && !m_endpoint.local;
    while (m_receiver.load(std::memory_order_acquire) != nullptr) {
        if (m_socket == nullptr) {
            const bool retry = !firstAttempt;
            firstAttempt = false;
            if (retry) {
                if (!PauseBeforeRetry(retryMs, *m_wake)) continue;  // a stop: the loop's test ends it
                if (m_receiver.load(std::memory_order_acquire) == nullptr) break;
            }
            const bool connected = Connect();
            if (connected) {
                lines.Reset();
                retryMs = kFirstRetryMs;
                SetConnected();
            }
            if (!retry) SetFirstAnswer();
            if (!connected) {
                // The first attempt's failure leaves the first pause as it is.
                if (!retry) continue;
                retryMs = retryMs * 2 > kLongestRetryMs ? kLongestRetryMs : retryMs * 2;
                if (DebugOn(DebugChannel::Lirc)) DebugLine(DebugChannel::Lirc, "next attempt in %u ms", retryMs);
                continue;
            }
        }
        size_t got = 0;
        const platform::SocketRead result =
            m_socket->Read(buffer, sizeof buffer, &got, platform::kWaitForever, *m_wake);
        if (result == platform::SocketRead::Data) {
            const uint32_t badBefore = lines.BadLines();
            // Every line the server sent, before what becomes of it.
            const auto onLine = [&](std::string_view line, lirc::LineVerdict verdict) {
                if (!DebugOn(DebugChannel::Lirc)) return;
                if (verdict == lirc::LineVerdict::Bad)
                    DebugLine(DebugChannel::Lirc, "dropped a bad line %s", DebugQuoted(line).c_str());
                else
                    DebugLine(DebugChannel::Lirc, "read %s", DebugQuoted(line).c_str());
            };
            // A block the server opened with BEGIN and never closed as a reply does.
            const auto onDrop = [&](uint32_t dropped, lirc::BlockFault fault) {
                if (!DebugOn(DebugChannel::Lirc)) return;
                if (fault == lirc::BlockFault::TooLong)
                    DebugLine(DebugChannel::Lirc,
                              "dropped a reply block of %u line(s) that did not end within %u lines or %u bytes",
                              static_cast<unsigned>(dropped), static_cast<unsigned>(lirc::kMaxBlockLines),
                              static_cast<unsigned>(lirc::kMaxBlockBytes));
                else
                    DebugLine(DebugChannel::Lirc,
                              "dropped a reply block of %u line(s) broken off by a line no reply has there",
                              static_cast<unsigned>(dropped));
            };
            const auto onPress = [&](const lirc::ButtonPress& press) {
                const uint32_t now = clock.TickCount();
                // A repeat is let through only when the gate has passed since the last delivery.
                if (press.repeat != 0 && m_delivered && !DeliveryGatePasses(now, m_lastDelivery)) {
                    if (DebugOn(DebugChannel::Lirc))
                        DebugLine(DebugChannel::Lirc,
                                  "gated 0x%012llX (repeat %u): %u ms since the last delivery (the gate is %u ms)",
                                  static_cast<unsigned long long>(press.code), static_cast<unsigned>(press.repeat),
                                  static_cast<unsigned>(now - m_lastDelivery), static_cast<unsigned>(kDeliveryGateMs));
                    return;
                }
                RawCodeSink* receiver = m_receiver.load(std::memory_order_acquire);
                if (receiver == nullptr) return;
                DeliverRawCode(receiver, static_cast<uint32_t>(press.code), static_cast<uint32_t>(press.code >> 32));
                // Measured from the end of the delivery.
                m_lastDelivery = clock.TickCount();
                m_delivered = true;
            };
            lines.Feed(buffer, got, onLine, onPress, onDrop);
            const uint32_t bad = lines.BadLines() - badBefore;
            if (bad != 0) {
                m_badLines.fetch_add(bad, std::memory_order_relaxed);
                if (DX_IsTraceEnabled()) DX_TRACE("LircDriver: dropped %u bad line(s)\n", bad);
            }
        } else if (result == platform::SocketRead::Closed || result == platform::SocketRead::Failed) {
            // The server went away (lircd restarted, say): reconnect after the first pause.
            if (DebugOn(DebugChannel::Lirc))
                DebugLine(DebugChannel::Lirc, "the connection to %s %s", m_endpoint.text.c_str(),
                          result == platform::SocketRead::Closed ? "was closed by the server" : "failed");
            m_socket.reset();
            ChangeStatus(Text(IDS_LIRC_CONNECTION_LOST) + " " + m_endpoint.text, false);
        }
        // WokenUp: a stop, which the loop's test sees.
    }
    ChangeStatus(Text(IDS_LIRC_NOT_RUNNING), false);
    SetFirstAnswer();
}

}  // namespace drivers
