// Window messages of the shared runtime: message-only windows, registered messages, posting.
//
// A host and the module link the same runtime, so a window the host creates is one the module's
// IsWindow sees and PostMessageA reaches. Only message-only windows exist: a window is a handle
// with an owner thread and nothing else (no window procedure, no painting, no input).
//
// How a host receives the module's key events on POSIX, with the same calls it makes on Windows:
//
//   HWND wnd = CreateWindowExA(0, "Message", "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
//   UINT msgId = 0;
//   receiver->AddPostbackWindow(wnd, &msgId);      // msgId: the id of "WM_IRMESSAGE"
//   MSG msg;
//   while (GetMessageA(&msg, NULL, 0, 0) > 0)      // or PeekMessageA, or tovarra::WaitMessage
//       if (msg.message == msgId) HandleKey((ULONG)msg.wParam);
//   receiver->RemovePostbackWindow(wnd);
//   DestroyWindow(wnd);
//
// Threads: a window belongs to the thread that created it. Messages posted to it, from any
// thread, wait in that thread's queue in the order they were posted until that thread reads them;
// none is dropped while the window exists. A queue holds up to 10,000 messages; a post to a full
// queue fails, and succeeds again once the owner has read some. Only the owner thread reads them and only it may
// destroy the window; when the owner thread ends, its windows are destroyed.
//
// Handles: a handle is never reused in the life of the process. Any handle may be passed to any
// call at any time, also one of a destroyed window: IsWindow answers FALSE, PostMessageA fails.
#pragma once

#include "tovarra/wintypes.h"

typedef char CHAR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef struct HMENU__* HMENU;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT;

typedef struct tagMSG {
    HWND hwnd;  // the window it was posted to; null for a message posted to the thread itself
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;  // milliseconds of a monotonic clock when it was posted
    POINT pt;    // always 0, 0: there is no pointer
} MSG, *LPMSG;

// The parent that makes a window message-only, the only kind of window there is here.
#define HWND_MESSAGE ((HWND)(intptr_t)-3)

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define PM_NOYIELD 0x0002u

#define WM_NULL 0x0000u
#define WM_QUIT 0x0012u
#define WM_USER 0x0400u
#define WM_APP 0x8000u

// PostMessageA's errors, as GetLastError gives them.
#define ERROR_INVALID_WINDOW_HANDLE 1400L  // not a window
#define ERROR_NOT_ENOUGH_QUOTA 1816L       // the owner thread's queue holds 10,000 messages already

#ifndef INFINITE
#define INFINITE 0xFFFFFFFFu
#endif

// The id of the message registered under this name: the same id for the same name (compared
// without regard to ASCII case) for the life of the process, in 0xC000..0xFFFF. 0 for a null or
// empty name, or when every id is taken.
TOVARRA_RUNTIME_API UINT RegisterWindowMessageA(LPCSTR lpString);

// TRUE while hWnd names a window that has not been destroyed. Safe for any value.
TOVARRA_RUNTIME_API BOOL IsWindow(HWND hWnd);

// Queues the message for hWnd's owner thread and returns at once. A null hWnd posts to the
// calling thread's own queue. FALSE, with the reason as the last error, when hWnd is not a window
// (ERROR_INVALID_WINDOW_HANDLE), when the queue already holds 10,000 messages, as many as a queue
// holds on Windows (ERROR_NOT_ENOUGH_QUOTA: nothing is queued and nothing queued is dropped), or
// when a thread's first post to itself finds no memory for its queue (ERROR_NOT_ENOUGH_MEMORY).
TOVARRA_RUNTIME_API BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// Creates a message-only window owned by the calling thread. hWndParent must be HWND_MESSAGE;
// any other kind of window is refused with null. The thread's first window also allocates its
// queue (null when there is no memory for it). The class name, window name, style, position,
// size, menu, instance and parameter are accepted and not used.
TOVARRA_RUNTIME_API HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X,
                                         int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                                         HINSTANCE hInstance, LPVOID lpParam);

// Destroys a window of the calling thread and discards the messages still queued for it.
// FALSE when hWnd is not a window or belongs to another thread.
TOVARRA_RUNTIME_API BOOL DestroyWindow(HWND hWnd);

// Takes the oldest message of the calling thread's queue that matches, without waiting.
// hWnd null: any message of the thread; (HWND)-1: only messages posted to the thread itself;
// otherwise only that window's. wMsgFilterMin and wMsgFilterMax both 0: any message, otherwise
// only ids in that range. wRemoveMsg PM_REMOVE takes it out of the queue, PM_NOREMOVE leaves it.
// TRUE when *lpMsg was filled.
TOVARRA_RUNTIME_API BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);

// Waits (without time-out) for a matching message of the calling thread's queue and removes it
// into *lpMsg; filters as PeekMessageA. Returns 0 for WM_QUIT, -1 when lpMsg is null or hWnd is
// not a window of the calling thread, otherwise nonzero.
TOVARRA_RUNTIME_API BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);

// POSIX helper: waits up to timeoutMs milliseconds (INFINITE: no limit, 0: just look) for a message
// of the calling thread's queue (hWnd null) or of the window hWnd of this thread, and removes it
// into *msg. TRUE when a message was taken, FALSE on time-out, a null msg, or when hWnd is not a
// window of the calling thread.
TOVARRA_RUNTIME_API BOOL TovarraWaitMessage(MSG* msg, HWND hWnd, DWORD timeoutMs);
