// Placeholder listener entry.
#include "receiver/listener_entry.h"

#include <utility>

ListenerEntry::ListenerEntry(IReceiverCallback* callback) : m_callback(callback) {
    if (m_callback != nullptr) m_callback->AddRef();
}
ListenerEntry::ListenerEntry(HWND window) : m_window(window) {}
ListenerEntry::ListenerEntry(const ListenerEntry& other) : ListenerEntry(other.m_callback) { m_window = other.m_window; }
ListenerEntry& ListenerEntry::operator=(const ListenerEntry& other) {
    ListenerEntry copy(other);
    std::swap(m_callback, copy.m_callback);
    std::swap(m_window, copy.m_window);
    return *this;
}
ListenerEntry::ListenerEntry(ListenerEntry&& other) noexcept : m_callback(other.m_callback), m_window(other.m_window) {
    other.m_callback = nullptr;
    other.m_window = nullptr;
}
ListenerEntry& ListenerEntry::operator=(ListenerEntry&& other) noexcept {
    std::swap(m_callback, other.m_callback);
    std::swap(m_window, other.m_window);
    return *this;
}
ListenerEntry::~ListenerEntry() {
    if (m_callback != nullptr) m_callback->Release();
}
bool ListenerEntry::Matches(const ListenerEntry&, const ListenerEntry&) { return false; }
