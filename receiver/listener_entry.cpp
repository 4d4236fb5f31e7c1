// One registered listener: a counted IReceiverCallback pointer or a window handle, and the one
// equality rule used for duplicates and removals.
#include "receiver/listener_entry.h"

namespace receiver {

ListenerEntry::ListenerEntry(IReceiverCallback* callback) : m_callback(callback) {
    if (m_callback != nullptr) m_callback->AddRef();
}

ListenerEntry::ListenerEntry(HWND window) : m_window(window) {}

ListenerEntry::ListenerEntry(const ListenerEntry& other) : m_callback(other.m_callback), m_window(other.m_window) {
    if (m_callback != nullptr) m_callback->AddRef();
}

ListenerEntry& ListenerEntry::operator=(const ListenerEntry& other) {
    // The new reference first, so assigning an entry to itself never drops the last one.
    if (other.m_callback != nullptr) other.m_callback->AddRef();
    IReceiverCallback* old = m_callback;
    m_callback = other.m_callback;
    m_window = other.m_window;
    if (old != nullptr) old->Release();
    return *this;
}

ListenerEntry::ListenerEntry(ListenerEntry&& other) noexcept : m_callback(other.m_callback), m_window(other.m_window) {
    other.m_callback = nullptr;
    other.m_window = nullptr;
}

ListenerEntry& ListenerEntry::operator=(ListenerEntry&& other) noexcept {
    if (this == &other) return *this;
    IReceiverCallback* old = m_callback;
    m_callback = other.m_callback;
    m_window = other.m_window;
    other.m_callback = nullptr;
    other.m_window = nullptr;
    if (old != nullptr) old->Release();
    return *this;
}

ListenerEntry::~ListenerEntry() {
    if (m_callback != nullptr) m_callback->Release();
}

namespace {

// The object's IUnknown pointer (a counted reference the caller releases), or null.
IUnknown* QueryIdentity(IReceiverCallback* callback) {
    void* unknown = nullptr;
    if (FAILED(callback->QueryInterface(IID_IUnknown, &unknown))) return nullptr;
    return static_cast<IUnknown*>(unknown);
}

}  // namespace

bool ListenerEntry::Matches(const ListenerEntry& stored, const ListenerEntry& sought) {
    if (stored.m_window != nullptr) return stored.m_window == sought.m_window;
    if (stored.m_callback == nullptr || sought.m_callback == nullptr) return false;
    IUnknown* a = QueryIdentity(stored.m_callback);
    IUnknown* b = QueryIdentity(sought.m_callback);
    // An object that will not name its IUnknown is recognised only by the very same pointer, so
    // two such objects never look alike.
    const bool same = (a != nullptr && b != nullptr) ? a == b : stored.m_callback == sought.m_callback;
    if (a != nullptr) a->Release();
    if (b != nullptr) b->Release();
    return same;
}

}  // namespace receiver
