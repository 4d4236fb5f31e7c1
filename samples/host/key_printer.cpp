// A small host of the Tovarra receiver: it creates a receiver by its ProgID, names a key file,
// registers a key listener and prints each key it hears, from its own thread's message loop,
// until COUNT keys have come or SECONDS have passed (0: no limit).
//   tovarra-key-printer KEYFILE [COUNT [SECONDS]]
// The receiver uses the driver and port chosen with `tovarra driver` and `tovarra port`, and the
// module registered with `tovarra register`.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tovarra/com_object.h"
#include "tovarra/host.h"
#include "tovarra/tovarra.h"

namespace {

// The message a key reaches the loop by.
constexpr UINT kKeyMessage = WM_APP + 1;

// The key listener. The receiver calls it on its reader thread, where a host should do little:
// it posts each key to the window of the thread that runs the loop.
class KeyListener : public tovarra::ComObject<IReceiverCallback> {
public:
    explicit KeyListener(HWND window) : m_window(window) {}
    HRESULT STDMETHODCALLTYPE OnIRMessage(IReceiver*, ULONG keyCode, ULONG) override {
        PostMessageA(m_window, kKeyMessage, keyCode, 0);
        return S_OK;
    }

private:
    HWND m_window;
};

// Names of the keys a remote usually has; others print by their code.
const char* KeyName(ULONG code) {
    static const struct {
        ULONG code;
        const char* name;
    } kNames[] = {
        {IRVK_OFF, "IRVK_OFF"},
        {IRVK_MENU, "IRVK_MENU"},
        {IRVK_ENTER, "IRVK_ENTER"},
        {IRVK_UP, "IRVK_UP"},
        {IRVK_DOWN, "IRVK_DOWN"},
        {IRVK_LEFT, "IRVK_LEFT"},
        {IRVK_RIGHT, "IRVK_RIGHT"},
        {IRVK_BACK, "IRVK_BACK"},
        {IRVK_VOLUMEUP, "IRVK_VOLUMEUP"},
        {IRVK_VOLUMEDOWN, "IRVK_VOLUMEDOWN"},
        {IRVK_MUTE, "IRVK_MUTE"},
        {IRVK_CHANNELUP, "IRVK_CHANNELUP"},
        {IRVK_CHANNELDOWN, "IRVK_CHANNELDOWN"},
        {IRVK_PLAY, "IRVK_PLAY"},
        {IRVK_STOP, "IRVK_STOP"},
        {IRVK_PAUSE, "IRVK_PAUSE"},
        {IRVK_RECORD, "IRVK_RECORD"},
        {IRVK_FASTFORWARD, "IRVK_FASTFORWARD"},
        {IRVK_FASTBACKWARD, "IRVK_FASTBACKWARD"},
    };
    for (const auto& key : kNames)
        if (key.code == code) return key.name;
    if (code >= IRVK_0 && code <= IRVK_9) {
        static const char* const kDigits[] = {"IRVK_0", "IRVK_1", "IRVK_2", "IRVK_3", "IRVK_4",
                                              "IRVK_5", "IRVK_6", "IRVK_7", "IRVK_8", "IRVK_9"};
        return kDigits[(code - IRVK_0) >> 16];
    }
    return "key";
}

// A BSTR of UTF-8 text (a file name), for SetFilename.
BSTR Utf8ToBstr(const std::string& text) {
    std::u16string wide;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t point = length == 1 ? c : c & (0x3F >> (length - 1));
        for (int k = 1; k < length && i + k < text.size(); ++k)
            point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += static_cast<size_t>(length);
        if (point >= 0x10000) {
            wide += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
            wide += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<char16_t>(point);
        }
    }
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// A text of the receiver's, printed and freed.
void Print(const char* label, BSTR text) {
    std::string narrow;
    for (const OLECHAR* c = text; c != nullptr && *c != 0; ++c) narrow += static_cast<char>(*c < 0x80 ? *c : '?');
    std::printf("%s: %s\n", label, narrow.c_str());
    SysFreeString(text);
}

int Run(IReceiver* receiver, const char* keyFile, long count, long seconds) {
    // The receiver takes a missing file as one that binds nothing; a host that was given the name
    // says so instead.
    if (std::FILE* file = std::fopen(keyFile, "r")) {
        std::fclose(file);
    } else {
        std::fprintf(stderr, "tovarra-key-printer: cannot read the key file %s\n", keyFile);
        return 1;
    }
    BSTR name = Utf8ToBstr(keyFile);
    const HRESULT hr = receiver->SetFilename(name);
    SysFreeString(name);
    if (FAILED(hr)) {
        std::fprintf(stderr, "tovarra-key-printer: the key file %s cannot be used (0x%08X)\n", keyFile,
                     static_cast<unsigned>(hr));
        return 1;
    }
    ULONG driver = 0;
    BSTR text = nullptr;
    if (SUCCEEDED(receiver->GetDriver(&driver)) && SUCCEEDED(receiver->GetDriverInfo(driver, &text)))
        Print("driver", text);
    text = nullptr;
    if (SUCCEEDED(receiver->GetDriverStatus(&text))) Print("status", text);

    // A message-only window of this thread: the listener posts to it, the loop below reads it.
    HWND window = CreateWindowExA(0, "Message", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (window == nullptr) return 1;
    tovarra::ComPtr<KeyListener> listener = tovarra::MakeComObject<KeyListener>(window);
    receiver->AddCallback(listener.Get());
    std::printf("press the remote's buttons\n");
    std::fflush(stdout);

    long heard = 0;
    const DWORD wait = seconds > 0 ? static_cast<DWORD>(seconds) * 1000 : INFINITE;
    MSG msg;
    // Each wait is as long as the whole run may be: a host with more to do would wait less.
    while (tovarra::WaitMessage(&msg, window, wait)) {
        if (msg.message != kKeyMessage) continue;
        const ULONG key = static_cast<ULONG>(msg.wParam);
        std::printf("key %s (0x%X)\n", KeyName(key), static_cast<unsigned>(key));
        std::fflush(stdout);
        if (count > 0 && ++heard >= count) break;
    }
    receiver->RemoveCallback(listener.Get());
    DestroyWindow(window);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: tovarra-key-printer KEYFILE [COUNT [SECONDS]]\n");
        return 2;
    }
    const long count = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
    const long seconds = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 0;
    // The runtime's own messages on stderr begin with this name.
    tovarra::SetProgramName("tovarra-key-printer");

    if (FAILED(CoInitialize(nullptr))) return 1;
    int status = 1;
    CLSID clsid;
    tovarra::ComPtr<IReceiver> receiver;
    HRESULT hr = CLSIDFromProgID(OLESTR("Tovarra.Receiver"), &clsid);
    if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IReceiver, receiver.PutVoid());
    if (SUCCEEDED(hr)) {
        status = Run(receiver.Get(), argv[1], count, seconds);
        // The last reference: the receiver stops its driver and calls nothing of ours after it.
        receiver = nullptr;
    } else {
        std::fprintf(stderr, "tovarra-key-printer: no receiver (0x%08X): register the module with `tovarra register`\n",
                     static_cast<unsigned>(hr));
    }
    CoUninitialize();
    return status;
}
