// A thread's posted-message queue: a ring of 10,000 messages in storage allocated once, so that
// posting never allocates. A full ring takes nothing more, as Windows caps a thread's queue at
// 10,000 posted messages.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

#include "tovarra/wintypes.h"

class MessageRing {
public:
    static constexpr std::size_t kCapacity = 10000;

    // Allocates the storage, the first time only. False when that failed.
    bool Reserve() {
        if (m_slots == nullptr) m_slots.reset(new (std::nothrow) MSG[kCapacity]);
        return m_slots != nullptr;
    }
    bool Reserved() const { return m_slots != nullptr; }
    std::size_t Size() const { return m_size; }
    bool Full() const { return m_size == kCapacity; }

    // The i-th oldest message, i below Size().
    MSG& At(std::size_t i) { return m_slots[Index(i)]; }

    // Appends the message; false (and nothing changes) when the ring is full or has no storage.
    bool PushBack(const MSG& msg) {
        if (m_slots == nullptr || Full()) return false;
        m_slots[Index(m_size)] = msg;
        ++m_size;
        return true;
    }

    // Removes the i-th oldest message; the others keep their order. The shorter side moves up.
    void RemoveAt(std::size_t i) {
        if (i < m_size / 2) {
            for (std::size_t k = i; k > 0; --k) At(k) = At(k - 1);
            m_head = Index(1);
        } else {
            for (std::size_t k = i; k + 1 < m_size; ++k) At(k) = At(k + 1);
        }
        --m_size;
    }

    // Removes every message for which drop(message) is true; the rest keep their order.
    template <typename Predicate>
    void RemoveIf(Predicate drop) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < m_size; ++i) {
            if (drop(At(i))) continue;
            if (kept != i) At(kept) = At(i);
            ++kept;
        }
        m_size = kept;
    }

private:
    std::size_t Index(std::size_t i) const {
        const std::size_t slot = m_head + i;
        return slot < kCapacity ? slot : slot - kCapacity;
    }

    std::unique_ptr<MSG[]> m_slots;
    std::size_t m_head = 0;  // slot of the oldest message
    std::size_t m_size = 0;
};
