// One registered listener: a counted IReceiverCallback pointer or a window handle.
#pragma once

#include "tovarra/tovarra.h"

namespace receiver {

class ListenerEntry {
public:
    ListenerEntry() = default;
    // A callback entry (takes a reference on a non-null callback) or a window entry.
    explicit ListenerEntry(IReceiverCallback* callback);
    explicit ListenerEntry(HWND window);
    ListenerEntry(const ListenerEntry& other);
    ListenerEntry& operator=(const ListenerEntry& other);
    ListenerEntry(ListenerEntry&& other) noexcept;
    ListenerEntry& operator=(ListenerEntry&& other) noexcept;
    ~ListenerEntry();

    IReceiverCallback* Callback() const { return m_callback; }
    HWND Window() const { return m_window; }
    bool IsEmpty() const { return m_callback == nullptr && m_window == nullptr; }

    // Windows match by handle; callbacks by COM identity (their IUnknown pointers).
    static bool Matches(const ListenerEntry& stored, const ListenerEntry& sought);

private:
    IReceiverCallback* m_callback = nullptr;
    HWND m_window = nullptr;
};

}  // namespace receiver
