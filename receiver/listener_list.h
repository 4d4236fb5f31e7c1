// A registry's list of listeners, shared by the registry and the deliveries that walk it: a
// delivery takes a counted hold on the list it finds instead of copying it, and a change the
// registry makes while a delivery holds the list goes into a new list put in its place.
#pragma once

#include <atomic>
#include <utility>
#include <vector>

#include "receiver/listener_entry.h"

namespace receiver {

class ListenerList {
public:
    using Entries = std::vector<ListenerEntry>;

    // A counted hold on a list; null stands for an empty one. Holds are taken and put in place
    // under the receiver lock; one may be dropped anywhere, and the last drop frees the list and
    // the listener references in it.
    class Ref {
    public:
        Ref() = default;
        Ref(const Ref& other) : m_list(other.m_list) {
            if (m_list != nullptr) m_list->m_holds.fetch_add(1, std::memory_order_relaxed);
        }
        Ref(Ref&& other) noexcept : m_list(std::exchange(other.m_list, nullptr)) {}
        Ref& operator=(Ref other) noexcept {
            std::swap(m_list, other.m_list);
            return *this;
        }
        ~Ref() { Reset(); }

        void Reset() {
            ListenerList* list = std::exchange(m_list, nullptr);
            // Release: this holder's reads of the entries come before a change that finds the list
            // unshared and edits it in place, or before the list is freed.
            if (list != nullptr && list->m_holds.fetch_sub(1, std::memory_order_acq_rel) == 1) delete list;
        }

        bool Empty() const { return m_list == nullptr || m_list->m_entries.empty(); }
        const Entries& Get() const { return m_list != nullptr ? m_list->m_entries : EmptyEntries(); }

        // The entries to change in place when nothing but this hold has the list (so no delivery
        // walks it, and none can take it without the lock the caller holds), else null.
        Entries* Unshared() {
            return m_list != nullptr && m_list->m_holds.load(std::memory_order_acquire) == 1 ? &m_list->m_entries
                                                                                             : nullptr;
        }

        // A new list of `entries`; throws std::bad_alloc.
        static Ref Make(Entries entries) {
            Ref ref;
            ref.m_list = new ListenerList(std::move(entries));
            return ref;
        }

    private:
        static const Entries& EmptyEntries() {
            static const Entries empty;
            return empty;
        }

        ListenerList* m_list = nullptr;
    };

    ListenerList(const ListenerList&) = delete;
    ListenerList& operator=(const ListenerList&) = delete;

private:
    explicit ListenerList(Entries entries) : m_entries(std::move(entries)) {}
    ~ListenerList() = default;

    std::atomic<long> m_holds{1};
    Entries m_entries;
};

}  // namespace receiver
