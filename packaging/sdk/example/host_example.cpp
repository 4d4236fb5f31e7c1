// A small host of the Tovarra receiver: it creates a receiver by its ProgID, names a key file,
// registers a key listener and prints each key it hears from its message loop, until COUNT keys
// have come or Ctrl+C is pressed.   host_example KEYFILE [COUNT]
// The receiver uses the driver and port chosen with `tovarra driver` and `tovarra port`.
#include <windows.h>

#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>

#include "tovarra.h"
#include "tovarra_host.h"

namespace {

// The thread that runs the message loop, and the message a key reaches it by.
DWORD g_loopThread = 0;
const UINT kKeyMessage = WM_APP + 1;

// The key listener. The receiver calls it on its reader thread; it hands each key to the loop.
class KeyListener : public IReceiverCallback {
public:
    KeyListener() : m_references(1) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** object) {
        if (object == NULL) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IReceiverCallback)) {
            *object = static_cast<IReceiverCallback*>(this);
            AddRef();
            return S_OK;
        }
        *object = NULL;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_references)); }
    STDMETHODIMP_(ULONG) Release() {
        const LONG left = InterlockedDecrement(&m_references);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    STDMETHODIMP OnIRMessage(IReceiver*, ULONG keyCode, ULONG) {
        PostThreadMessage(g_loopThread, kKeyMessage, keyCode, 0);
        return S_OK;
    }

private:
    virtual ~KeyListener() {}
    LONG m_references;
};

const char* KeyName(ULONG code) {
    switch (code) {
#define TOVARRA_KEY_CASE(key) \
    case key: return #key;
        TOVARRA_KEYS(TOVARRA_KEY_CASE)
#undef TOVARRA_KEY_CASE
    }
    return "a key this header does not know";
}

// Ctrl+C (or closing the console) ends the loop.
BOOL WINAPI OnConsoleControl(DWORD) {
    PostThreadMessage(g_loopThread, WM_QUIT, 0, 0);
    return TRUE;
}

// A text of the receiver's, printed and freed.
void Print(const char* label, BSTR text) {
    printf("%s: %ls\n", label, text != NULL ? text : L"");
    SysFreeString(text);
}

int Run(IReceiver* receiver, const wchar_t* keyFile, long count) {
    BSTR name = SysAllocString(keyFile);
    HRESULT hr = receiver->SetFilename(name);
    SysFreeString(name);
    if (FAILED(hr)) {
        fprintf(stderr, "host_example: the key file %ls cannot be read (0x%08lX)\n", keyFile,
                static_cast<unsigned long>(hr));
        return 1;
    }
    ULONG driver = 0;
    BSTR text = NULL;
    if (SUCCEEDED(receiver->GetDriver(&driver)) && SUCCEEDED(receiver->GetDriverInfo(driver, &text)))
        Print("driver", text);
    text = NULL;
    if (SUCCEEDED(receiver->GetDriverStatus(&text))) Print("status", text);

    KeyListener* listener = new KeyListener();
    receiver->AddCallback(listener);
    printf("press the remote's buttons; Ctrl+C ends\n");
    fflush(stdout);
    long heard = 0;
    MSG msg;
    while (GetMessage(&msg, NULL, 0, 0) > 0) {
        if (msg.hwnd == NULL && msg.message == kKeyMessage) {
            const ULONG key = static_cast<ULONG>(msg.wParam);
            printf("key %s (0x%lX)\n", KeyName(key), static_cast<unsigned long>(key));
            fflush(stdout);
            if (count > 0 && ++heard >= count) break;
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    receiver->RemoveCallback(listener);
    listener->Release();
    return 0;
}

}  // namespace

int main() {
    // The arguments as the system has them, so a key file may be named in any language.
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == NULL || argc < 2 || argc > 3) {
        fprintf(stderr, "usage: host_example KEYFILE [COUNT]\n");
        return 2;
    }
    const long count = argc == 3 ? wcstol(argv[2], NULL, 10) : 0;
    g_loopThread = GetCurrentThreadId();
    // The thread's message queue, before the listener can post to it.
    MSG msg;
    PeekMessage(&msg, NULL, WM_USER, WM_USER, PM_NOREMOVE);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);

    if (FAILED(CoInitialize(NULL))) return 1;
    int status = 1;
    CLSID clsid;
    IReceiver* receiver = NULL;
    HRESULT hr = CLSIDFromProgID(L"Tovarra.Receiver", &clsid);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, IID_IReceiver, reinterpret_cast<void**>(&receiver));
    if (SUCCEEDED(hr)) {
        status = Run(receiver, argv[1], count);
        // The last reference: the receiver stops its driver, and calls nothing of ours after this.
        receiver->Release();
    } else {
        fprintf(stderr, "host_example: no receiver (0x%08lX): is Tovarra installed for this architecture?\n",
                static_cast<unsigned long>(hr));
    }
    CoUninitialize();
    LocalFree(argv);
    return status;
}
