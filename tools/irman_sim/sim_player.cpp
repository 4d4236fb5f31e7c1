// The player: each action on the device, and its waits on the platform's one wait.
#include "tools/irman_sim/sim_player.h"

#include <cstdio>
#include <optional>

#include "platform/event_wait.h"
#include "tools/irman_sim/sim_output.h"

namespace irmansim {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until `until`, rounded up (so a wait never ends before it); 0 when past.
uint32_t MsUntil(SteadyClock::time_point until) {
    // With 0.2 ms left this gives 1; truncating would give 0, which the callers take to mean that
    // the time is up.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now()).count();
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

}  // namespace

// Waits for the next handshake not yet consumed, not for the next to arrive. Those answered while
// codes were being played still count: with one consumed and three answered, the next two calls
// return at once.
Flow Player::AwaitHandshake() {
    const int target = m_consumed + 1;
    // Fixed once before the loop, so wake-ups that do not bring the target count cannot extend the
    // timeout.
    const auto deadline =
        m_settings.handshakeTimeoutMs
            ? std::optional(SteadyClock::now() + std::chrono::milliseconds(*m_settings.handshakeTimeoutMs))
            : std::nullopt;
    platform::WaitSources sources;
    sources.stop = &m_stop;
    sources.wake = &m_handshakes;
    for (;;) {
        // Tested before the deadline and before each wait, so a handshake that was answered
        // already wins even with a timeout of 0.
        if (m_answered.load() >= target) {
            m_consumed = target;
            return Flow::Next;
        }
        if (m_device.IsHungUp()) return LineGone();
        uint32_t timeout = platform::kWaitForever;
        if (deadline) {
            timeout = MsUntil(*deadline);
            if (timeout == 0) {
                SayError(m_settings.program, "%s: no handshake from the host within %u ms\n",
                         m_device.DevicePath().c_str(), *m_settings.handshakeTimeoutMs);
                return Flow::NoHandshake;
            }
        }
        switch (platform::WaitForEvent(sources, timeout)) {
            case platform::WaitResult::Stop: return Flow::Interrupted;
            case platform::WaitResult::Failed: return Flow::Failed;
            case platform::WaitResult::Wake: {
                char byte = 0;
                // The bytes only wake the thread; the count carries the news, so all of them are
                // taken at once. Emptying comes before the count is read again, so a byte posted
                // in between just causes one more round.
                while (m_handshakes.Take(&byte, 1)) {}
                break;
            }
            case platform::WaitResult::Input:
            case platform::WaitResult::TimedOut: break;
        }
    }
}

// Takes a point in time, not a duration, so an early wake-up only leads to a shorter further wait.
// A time already past returns Next without a wait.
Flow Player::SleepUntil(SteadyClock::time_point until) {
    platform::WaitSources sources;
    sources.stop = &m_stop;
    for (;;) {
        const uint32_t left = MsUntil(until);
        if (left == 0) return Flow::Next;
        switch (platform::WaitForEvent(sources, left)) {
            case platform::WaitResult::Stop: return Flow::Interrupted;
            case platform::WaitResult::Failed: return Flow::Failed;
            default: break;
        }
    }
}

Flow Player::WaitForStop() {
    platform::WaitSources sources;
    sources.stop = &m_stop;
    return platform::WaitForEvent(sources, platform::kWaitForever) == platform::WaitResult::Failed ? Flow::Failed
                                                                                                   : Flow::Interrupted;
}

Flow Player::Run(const Action& action) {
    switch (action.op) {
        case Op::Wait: return SleepUntil(SteadyClock::now() + std::chrono::milliseconds(action.ms));
        case Op::Code: return SendCode(action.bytes.data(), action.label, "");
        case Op::Hold: {
            const auto start = SteadyClock::now();
            const auto end = start + std::chrono::milliseconds(action.ms);
            // Send times are measured from the start, so time spent sending does not add up. At a
            // repeat of 100 ms, a hold of 250 sends at 0, 100 and 200 and then rests until 250.
            // The "at == 0" test makes a hold of 0 send once.
            for (uint32_t at = 0; at == 0 || at < action.ms; at += kHoldRepeatMs) {
                Flow flow = SleepUntil(start + std::chrono::milliseconds(at));
                if (flow == Flow::Next) flow = SendCode(action.bytes.data(), action.label, " (held)");
                if (flow != Flow::Next) return flow;
            }
            return SleepUntil(end);
        }
        case Op::Bytes:
            if (!m_device.SendBytes(action.bytes.data(), action.bytes.size())) return LineGone();
            Say("sent bytes %s\n", HexText(action.bytes.data(), action.bytes.size()).c_str());
            return Flow::Next;
        case Op::HangUp:
            m_device.HangUp();
            Say("hung up\n");
            // End rather than Failed, because the script asked for it: the remaining lines are
            // skipped and the run counts as done.
            return Flow::End;
        case Op::Answer:
            m_device.SetOptions(action.answer);
            if (action.answer.handshake == Handshake::Late)
                Say("answering handshakes: OK after %u ms\n", action.answer.lateMs);
            else
                Say("answering handshakes: %s\n", HandshakeName(action.answer.handshake));
            return Flow::Next;
        case Op::Handshake: return AwaitHandshake();
    }
    return Flow::Next;
}

Flow Player::SendCode(const uint8_t* bytes, const std::string& label, const char* note) {
    if (!m_device.SendCode(bytes)) return LineGone();
    ++m_codes;
    Say("sent %s%s%s%s\n", HexText(bytes, 6).c_str(), label.empty() ? "" : " ", label.c_str(), note);
    // Held repeats count one by one, while raw bytes do not count. The counter grows by one per
    // code and is tested each time, so equality cannot miss the limit.
    if (m_settings.hangupAfter > 0 && m_codes == m_settings.hangupAfter) {
        m_device.HangUp();
        Say("hung up after %d %s\n", m_codes, m_codes == 1 ? "code" : "codes");
        return Flow::End;
    }
    return Flow::Next;
}

// Sorts out why the line is gone: after a stop request the play ends quietly as Interrupted,
// otherwise with a message as Failed, which becomes exit status 1.
Flow Player::LineGone() {
    // A stop request hangs the device up to release a send blocked on a full line.
    if (m_stop.Requested()) return Flow::Interrupted;
    SayError(m_settings.program, "%s: the line went away; nothing more can be sent\n", m_device.DevicePath().c_str());
    return Flow::Failed;
}

}  // namespace irmansim
