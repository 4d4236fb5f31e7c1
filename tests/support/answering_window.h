// Windows only: a message-only window of the calling thread that answers one message with a fixed
// value, and a bounded SendMessage to it from another thread, for tests of waits that must handle
// messages sent to the waiting thread (a listener's SendMessage to a host's UI thread). It can also
// run an action when a message is posted to it, as a UI thread's handler of a click does.
#pragma once

#include <windows.h>

#include <functional>
#include <utility>

class AnsweringWindow {
public:
    static constexpr UINT kAsk = WM_APP + 7;
    static constexpr LRESULT kAnswer = 42;
    // Posted: the window's thread runs the action from its message loop.
    static constexpr UINT kAct = WM_APP + 8;

    AnsweringWindow() {
        WNDCLASSW cls = {};
        cls.lpfnWndProc = &Procedure;
        cls.hInstance = GetModuleHandleW(nullptr);
        cls.lpszClassName = L"TovarraAnsweringWindow";
        RegisterClassW(&cls);  // fails harmlessly when already registered
        m_window =
            CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance, nullptr);
        if (m_window != nullptr) SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~AnsweringWindow() {
        if (m_window != nullptr) DestroyWindow(m_window);
    }
    AnsweringWindow(const AnsweringWindow&) = delete;
    AnsweringWindow& operator=(const AnsweringWindow&) = delete;

    HWND Handle() const { return m_window; }
    void SetAction(std::function<void()> action) { m_action = std::move(action); }
    // From another thread: sends the question and waits at most 10 s for the answer; true when
    // the window's thread handled it in time.
    bool Ask() const {
        DWORD_PTR answer = 0;
        return SendMessageTimeoutW(m_window, kAsk, 0, 0, SMTO_NORMAL, 10000, &answer) != 0 &&
               answer == static_cast<DWORD_PTR>(kAnswer);
    }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == kAsk) return kAnswer;
        if (message == kAct) {
            auto* self = reinterpret_cast<AnsweringWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (self != nullptr && self->m_action) self->m_action();
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    HWND m_window = nullptr;
    std::function<void()> m_action;
};
