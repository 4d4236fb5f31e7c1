// What the IRMan frame read promises for any stream of bytes with any pauses between them,
// shared by the fuzz target and the regression test. The input is a list of events, two bytes
// each: the pause before a byte (in ms) and the byte; a first odd byte, when there is one, says
// how many bytes the port hands out per read at most (1 to 6), as a port may give fewer than
// have arrived. The bytes are played through the tests' fake serial port and clock, so the read
// is a pure function of the input, and the frames it delivers must be exactly those of a plain
// reference reading: six bytes with no pause longer than the resynchronisation gap between two of
// them, a fragment cut by a longer pause dropped, counted, and said on the debug channel.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "drivers/debug_channels.h"
#include "drivers/irman/irman_link.h"
#include "tests/drivers/irman/fake_serial.h"

namespace irmanframecheck {

struct Event {
    uint32_t pauseMs;
    uint8_t byte;
};

struct Reading {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<std::vector<uint8_t>> dropped;  // the fragments, in order
};

inline std::vector<Event> Events(const uint8_t* data, size_t size, size_t* perRead) {
    *perRead = irman::kCodeBytes;
    size_t at = 0;
    if (size % 2 == 1) *perRead = 1 + data[at++] % irman::kCodeBytes;
    std::vector<Event> events;
    for (; at + 1 < size; at += 2) events.push_back({data[at], data[at + 1]});
    return events;
}

// The reference: frames cut from the bytes by their pauses alone. The line hangs up long after
// the last byte, so a fragment at the end is dropped too.
inline Reading ReferenceReading(const std::vector<Event>& events) {
    Reading out;
    std::vector<uint8_t> frame;
    for (const Event& e : events) {
        if (!frame.empty() && e.pauseMs > irman::kResyncGapMs) {
            out.dropped.push_back(frame);
            frame.clear();
        }
        frame.push_back(e.byte);
        if (frame.size() == irman::kCodeBytes) {
            out.frames.push_back(frame);
            frame.clear();
        }
    }
    if (!frame.empty()) out.dropped.push_back(frame);
    return out;
}

// Hands each read on with room for at most `perRead` bytes.
class ChunkedPort final : public platform::SerialPort {
public:
    ChunkedPort(platform::SerialPort& port, size_t perRead) : m_port(port), m_perRead(perRead) {}
    bool GetSettings(platform::SerialSettings* s) override { return m_port.GetSettings(s); }
    bool SetSettings(const platform::SerialSettings& s) override { return m_port.SetSettings(s); }
    void Escape(platform::SerialLine f) override { m_port.Escape(f); }
    void Purge() override { m_port.Purge(); }
    bool WriteByte(uint8_t b) override { return m_port.WriteByte(b); }
    bool ReadNow(uint8_t* buffer, size_t count) override { return m_port.ReadNow(buffer, count); }
    platform::SerialRead Read(uint8_t* buffer, size_t max, size_t* got, uint32_t timeoutMs,
                              platform::SerialWakeEvent& wake) override {
        return m_port.Read(buffer, max < m_perRead ? max : m_perRead, got, timeoutMs, wake);
    }

private:
    platform::SerialPort& m_port;
    const size_t m_perRead;
};

inline std::vector<std::string>& DebugLines() {
    static std::vector<std::string> lines;
    return lines;
}
inline void KeepDebugLine(const char* line, size_t size) { DebugLines().emplace_back(line, size); }

inline std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char two[4];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, out.empty() ? "%02X" : " %02X", b);
        out += two;
    }
    return out;
}

// Empty when the read agrees with the reference, else what differed.
inline std::string Check(const uint8_t* data, size_t size) {
    size_t perRead = 0;
    const std::vector<Event> events = Events(data, size, &perRead);
    const Reading expected = ReferenceReading(events);

    FakeSerial fake;
    std::vector<FakeSerial::Burst> bursts;
    uint32_t at = 0;
    for (const Event& e : events) {
        at += e.pauseMs;
        bursts.push_back({at, {e.byte}});
    }
    fake.Send("COM1", bursts);
    fake.HangUp("COM1", at + 1000);
    platform::SerialOpenError openError = platform::SerialOpenError::None;
    const std::unique_ptr<platform::SerialPort> opened = fake.OpenPort("COM1", &openError);
    const std::unique_ptr<platform::SerialWakeEvent> wake = fake.CreateWakeEvent();
    if (opened == nullptr || wake == nullptr) return "the fake port did not open";
    ChunkedPort port(*opened, perRead);

    const uint32_t channelsBefore = drivers::DebugChannels();
    DebugLines().clear();
    drivers::SetDebugSink(&KeepDebugLine);
    drivers::SetDebugChannels(drivers::DebugChannelBit(drivers::DebugChannel::IRMan));
    std::vector<std::vector<uint8_t>> frames;
    std::atomic<uint32_t> dropped{0};
    irman::FrameRead result = irman::FrameRead::Complete;
    // Each complete read takes six bytes, so more reads than that mean it delivered from nothing.
    for (size_t reads = 0; reads <= events.size() / irman::kCodeBytes + 1; ++reads) {
        uint8_t frame[irman::kCodeBytes] = {};
        result = irman::ReadFrame(port, *wake, frame, irman::kCodeBytes, &dropped);
        if (result != irman::FrameRead::Complete) break;
        frames.emplace_back(frame, frame + irman::kCodeBytes);
    }
    drivers::SetDebugChannels(channelsBefore);
    drivers::SetDebugSink(nullptr);

    if (result != irman::FrameRead::HungUp) return "the read did not end with the hang-up";
    if (frames != expected.frames) {
        std::string text = "frames differ from the reference:\n--- read\n";
        for (const auto& f : frames) text += Hex(f) + "\n";
        text += "--- reference\n";
        for (const auto& f : expected.frames) text += Hex(f) + "\n";
        return text;
    }
    if (dropped.load() != expected.dropped.size())
        return "dropped " + std::to_string(dropped.load()) + " fragments, the reference " +
               std::to_string(expected.dropped.size());
    std::vector<std::string> lines;
    for (const auto& f : expected.dropped)
        lines.push_back("irman: discarded a fragment of " + std::to_string(f.size()) + " byte(s) (" + Hex(f) +
                        "): nothing came for " + std::to_string(irman::kResyncGapMs) + " ms\n");
    if (DebugLines() != lines) return "the debug lines do not show the dropped fragments";
    return std::string();
}

}  // namespace irmanframecheck
