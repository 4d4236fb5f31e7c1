// A Windows host of the module, run under Wine by scripts/test-win32.sh with the POSIX IRMan
// simulator behind the prefix's COM1:   host_receive.exe KEYFILE
// It creates receivers through the system's COM runtime (by ProgID, by class identifier, through
// the category's TreatAs), then receives as a host does: key file, key and raw listeners and a
// message-only post-back window with its message loop; IRMan on COM1, a code, COM2 (no device),
// COM1 again, a second code, the device's hang-up, and the release down to the DLL's unloading.
// The simulator's script (in test-win32.sh) sends IRVK_PLAY once COM1 is open, IRVK_STOP after
// the second handshake, and hangs up a second later. Every wait is bounded. Prints one line per
// check; the exit status is the number of failed checks.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tovarra/com_object.h"
#include "tovarra/tovarra.h"

namespace {

constexpr DWORD kEventWaitMs = 10000;  // generous: the simulator is a second or two away at most
constexpr DWORD kPollSliceMs = 50;
constexpr UINT kNoDeviceText = 108;  // the module's string ids of the statuses checked
constexpr UINT kNotRunningText = 106;
constexpr UINT kRunningText = 105;

int g_failed = 0;

void Check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "passed" : "FAILED", what.c_str());
    std::fflush(stdout);
    if (!ok) ++g_failed;
}

std::string Take(BSTR text) {
    std::string narrow = platform::WideToNarrow(text, text != nullptr ? SysStringLen(text) : 0);
    SysFreeString(text);
    return narrow;
}

std::string Hex(ULONG value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(value));
    return text;
}

// A text of the module's string table, as the drivers load their statuses.
std::string ModuleString(UINT id) {
    char text[256] = {};
    const HMODULE module = GetModuleHandleA("tovarra.dll");
    return module != nullptr && LoadStringA(module, id, text, sizeof text) > 0 ? text : "";
}

// The raw code a key file binds to a key name: the line "NAME LOW HIGH" (hexadecimal halves).
bool FindKeyCode(const char* path, const char* name, ULONG* low, ULONG* high) {
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) return false;
    char line[256];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, file) != nullptr) {
        char word[64];
        unsigned long l = 0, h = 0;
        found = std::sscanf(line, "%63s %lx %lx", word, &l, &h) == 3 && std::strcmp(word, name) == 0;
        if (found) *low = l, *high = h;
    }
    std::fclose(file);
    return found;
}

// What the listeners, the window and the status listener have seen. They run on the reader's
// thread (the window on this one, from its queue); each event wakes the message loop.
class Journal {
public:
    struct Code {
        ULONG first, second;
    };

    Journal() : m_changed(CreateEventA(nullptr, FALSE, FALSE, nullptr)) { InitializeCriticalSection(&m_lock); }
    ~Journal() {
        DeleteCriticalSection(&m_lock);
        CloseHandle(m_changed);
    }
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    void AddRaw(ULONG low, ULONG high) {
        Add([&] { m_raw.push_back({low, high}); });
    }
    void AddKey(ULONG key, ULONG data) {
        Add([&] { m_keys.push_back({key, data}); });
    }
    void AddPosted(ULONG wParam, ULONG lParam) {
        Add([&] { m_posted.push_back({wParam, lParam}); });
    }
    void AddStatus(const char* text) {
        Add([&] { m_statuses.emplace_back(text != nullptr ? text : ""); });
    }

    std::vector<Code> Raw() { return Read(m_raw); }
    std::vector<Code> Keys() { return Read(m_keys); }
    std::vector<Code> Posted() { return Read(m_posted); }
    std::vector<std::string> Statuses() { return Read(m_statuses); }
    HANDLE Changed() const { return m_changed; }

private:
    template <typename Change>
    void Add(Change change) {
        EnterCriticalSection(&m_lock);
        change();
        LeaveCriticalSection(&m_lock);
        SetEvent(m_changed);
    }
    template <typename T>
    T Read(const T& list) {
        EnterCriticalSection(&m_lock);
        T copy = list;
        LeaveCriticalSection(&m_lock);
        return copy;
    }

    HANDLE m_changed;
    CRITICAL_SECTION m_lock;
    std::vector<Code> m_raw, m_keys, m_posted;
    std::vector<std::string> m_statuses;
};

Journal* g_journal = nullptr;  // for the window procedure
UINT g_postbackMessage = 0;

class Listener final : public tovarra::ComObject<IReceiverCallback, tovarra::Lifetime::OwnedByCreator> {
public:
    explicit Listener(void (Journal::*add)(ULONG, ULONG)) : m_add(add) {}
    HRESULT STDMETHODCALLTYPE OnIRMessage(IReceiver*, ULONG first, ULONG second) override {
        (g_journal->*m_add)(first, second);
        return S_OK;  // a raw listener that accepts lets the code become a key event
    }

private:
    void (Journal::*m_add)(ULONG, ULONG);
};

class StatusWatcher final : public DriverStatusCallback {
public:
    void OnDriverStatus(const char* text) override { g_journal->AddStatus(text); }
};

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != 0 && message == g_postbackMessage) {
        g_journal->AddPosted(static_cast<ULONG>(wParam), static_cast<ULONG>(lParam));
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Runs the message loop until done() holds or timeoutMs have passed; true when it held. The loop
// sleeps in MsgWaitForMultipleObjects until a message or a listener's event comes, or for a slice
// of 50 ms at most, for conditions that nothing signals (a thread's end).
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (done()) return true;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        const HANDLE changed = g_journal->Changed();
        const ULONGLONG left = deadline - now;
        MsgWaitForMultipleObjects(1, &changed, FALSE, left < kPollSliceMs ? static_cast<DWORD>(left) : kPollSliceMs,
                                  QS_ALLINPUT);
    }
}

void PumpFor(DWORD ms) {
    PumpUntil([] { return false; }, ms);
}

// Waits for a status text the driver reports after the first `seen` ones.
bool WaitForStatus(size_t seen, const std::string& text) {
    return PumpUntil(
        [&] {
            const auto statuses = g_journal->Statuses();
            for (size_t i = seen; i < statuses.size(); ++i)
                if (statuses[i] == text) return true;
            return false;
        },
        kEventWaitMs);
}

ULONGLONG ProcessCpuMs() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return (ticks(kernel) + ticks(user)) / 10000;
}

int ThreadCount() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    CloseHandle(snapshot);
    return count;
}

// The handles the process holds, from the system's handle list (Wine's GetProcessHandleCount
// answers 0; its NtQuerySystemInformation lists every process's handles, as Windows does).
int HandleCount() {
    struct HandleEntry {
        ULONG ownerPid;
        BYTE objectType;
        BYTE flags;
        USHORT value;
        PVOID object;
        ULONG access;
    };
    struct HandleList {
        ULONG count;
        HandleEntry entries[1];
    };
    using QuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    constexpr ULONG kSystemHandleInformation = 16;
    constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
    const auto query = reinterpret_cast<QuerySystemInformation>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr) return -1;
    std::vector<unsigned char> buffer(64 * 1024);
    LONG status = kInfoLengthMismatch;
    while ((status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), nullptr)) ==
               kInfoLengthMismatch &&
           buffer.size() < (64u << 20))
        buffer.resize(buffer.size() * 2);
    if (status < 0) return -1;
    const auto* list = reinterpret_cast<const HandleList*>(buffer.data());
    int count = 0;
    for (ULONG i = 0; i < list->count; ++i)
        if (list->entries[i].ownerPid == GetCurrentProcessId()) ++count;
    return count;
}

// What a host asks a new receiver first; settings are fresh, so reception is off.
void AskTheReceiver(IReceiver* receiver, const std::string& how) {
    ULONG drivers = 0;
    Check(receiver->GetNumDrivers(&drivers) == S_OK && drivers == 3, how + ": three drivers");
    BSTR name = nullptr;
    Check(receiver->GetDriverInfo(0, &name) == S_OK && Take(name) == "IR Disabled",
          how + ": the null driver's name from the string table");
    name = nullptr;
    Check(receiver->GetDriverInfo(1, &name) == S_OK && Take(name) == "IRMan Driver v1.0",
          how + ": the IRMan driver's name");
    name = nullptr;
    Check(receiver->GetDriverInfo(2, &name) == S_OK && Take(name) == "LIRC Client Driver v1.0",
          how + ": the LIRC driver's name");
    Check(receiver->InitOK() == S_FALSE, how + ": reception off: InitOK answers S_FALSE");
}

void CreateEveryWay() {
    // Wine's CLSIDFromProgID does not follow CurVer, so the version-independent ProgID carries its
    // own CLSID value; on Windows CurVer alone would do.
    CLSID clsid{};
    const HRESULT hr = CLSIDFromProgID(OLESTR("Tovarra.Receiver"), &clsid);
    Check(SUCCEEDED(hr) && IsEqualCLSID(clsid, CLSID_Receiver), "the ProgID names CLSID_Receiver");
    const struct {
        const CLSID* clsid;
        const char* how;
    } ways[] = {
        {&clsid, "by ProgID"}, {&CLSID_Receiver, "by CLSID"}, {&CATID_InfraredRemoteControlDevice, "by TreatAs"}};
    for (const auto& way : ways) {
        tovarra::ComPtr<IReceiver> receiver;
        const HRESULT created =
            CoCreateInstance(*way.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IReceiver, receiver.PutVoid());
        Check(SUCCEEDED(created) && receiver, std::string(way.how) + ": created");
        if (receiver) AskTheReceiver(receiver.Get(), way.how);
    }
}

// A code the simulator sent: the raw listener saw its halves, the key listener and the window
// its key (with 0 as the second value).
void CheckCode(size_t index, const char* keyName, ULONG key, ULONG low, ULONG high) {
    const std::string name = keyName;
    const bool arrived = PumpUntil(
        [&] {
            return g_journal->Raw().size() > index && g_journal->Keys().size() > index &&
                   g_journal->Posted().size() > index;
        },
        kEventWaitMs);
    Check(arrived, name + ": the raw listener, the key listener and the window each received it");
    if (!arrived) return;
    const Journal::Code raw = g_journal->Raw()[index];
    Check(raw.first == low && raw.second == high, name + ": the raw code is the key file's " + Hex(low) + " " +
                                                      Hex(high) + " (got " + Hex(raw.first) + " " + Hex(raw.second) +
                                                      ")");
    const Journal::Code keyed = g_journal->Keys()[index];
    Check(keyed.first == key && keyed.second == 0, name + ": the key listener receives its key code");
    const Journal::Code posted = g_journal->Posted()[index];
    Check(posted.first == key && posted.second == 0, name + ": WM_IRMESSAGE carries the key code in wParam");
}

struct KeyUnderTest {
    const char* name;
    ULONG key;
    ULONG low = 0, high = 0;
};

void Receive(const char* keyFile) {
    KeyUnderTest keys[] = {{"IRVK_PLAY", IRVK_PLAY}, {"IRVK_STOP", IRVK_STOP}};
    for (auto& k : keys)
        Check(FindKeyCode(keyFile, k.name, &k.low, &k.high), std::string("the key file binds ") + k.name);

    Journal journal;
    g_journal = &journal;
    Listener keyListener(&Journal::AddKey);
    Listener rawListener(&Journal::AddRaw);
    StatusWatcher statusWatcher;

    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "TovarraHostReceive";
    RegisterClassA(&windowClass);
    const HWND window = CreateWindowExA(0, windowClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        windowClass.hInstance, nullptr);
    Check(window != nullptr, "a message-only window");

    CLSID clsid{};
    CLSIDFromProgID(OLESTR("Tovarra.Receiver"), &clsid);
    tovarra::ComPtr<IReceiver> receiver;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IReceiver, receiver.PutVoid());
    Check(static_cast<bool>(receiver), "a receiver for the session");
    if (!receiver) {
        DestroyWindow(window);
        g_journal = nullptr;
        return;
    }
    // What the process holds before the driver runs: the reader and the port add to it.
    const int threadsBefore = ThreadCount();
    const int handlesBefore = HandleCount();

    const std::wstring widePath(keyFile, keyFile + std::strlen(keyFile));
    BSTR path = SysAllocString(widePath.c_str());
    Check(receiver->SetFilename(path) == S_OK, "SetFilename loads the sample key file");
    SysFreeString(path);
    Check(receiver->AddCallback(&keyListener) == S_OK, "AddCallback registers the key listener");
    Check(receiver->AddRawCallback(&rawListener) == S_OK, "AddRawCallback registers the raw listener");
    UINT messageId = 0;
    Check(receiver->AddPostbackWindow(window, &messageId) == S_OK && messageId != 0 &&
              messageId == RegisterWindowMessageA("WM_IRMESSAGE"),
          "AddPostbackWindow answers the id of \"WM_IRMESSAGE\"");
    g_postbackMessage = messageId;

    Check(receiver->SetDriver(1) == S_OK, "SetDriver selects the IRMan driver");
    receiver->RegisterDriverStatusCallback(
        reinterpret_cast<ULONG*>(static_cast<DriverStatusCallback*>(&statusWatcher)));
    size_t seen = journal.Statuses().size();
    Check(receiver->SetDriverOption(0) == S_OK, "SetDriverOption selects COM1");
    Check(WaitForStatus(seen, ModuleString(kRunningText)), "COM1: the handshake is answered and the reader runs");
    Check(receiver->InitOK() == S_OK, "COM1: InitOK answers S_OK");
    const int threadsRunning = ThreadCount(), handlesRunning = HandleCount();
    Check(threadsRunning > threadsBefore && handlesRunning > handlesBefore,
          "COM1: the reader's thread and the open port show in the process (" + std::to_string(threadsRunning) +
              " threads, " + std::to_string(handlesRunning) + " handles; " + std::to_string(threadsBefore) + ", " +
              std::to_string(handlesBefore) + " before)");
    CheckCode(0, keys[0].name, keys[0].key, keys[0].low, keys[0].high);

    Check(receiver->SetDriverOption(1) == S_OK, "SetDriverOption selects COM2");
    BSTR status = nullptr;
    receiver->GetDriverStatus(&status);
    const std::string noDevice = Take(status);
    Check(noDevice == ModuleString(kNoDeviceText) && noDevice.rfind("No receiver device", 0) == 0,
          "COM2 (not in the prefix): the status is string 108, \"" + noDevice + "\"");
    Check(receiver->InitOK() == S_FALSE, "COM2: InitOK answers S_FALSE");

    seen = journal.Statuses().size();
    Check(receiver->SetDriverOption(0) == S_OK, "SetDriverOption selects COM1 again");
    Check(WaitForStatus(seen, ModuleString(kRunningText)), "COM1 again: the handshake is answered again and it runs");
    Check(receiver->InitOK() == S_OK, "COM1 again: InitOK answers S_OK");
    CheckCode(1, keys[1].name, keys[1].key, keys[1].low, keys[1].high);

    // The simulator waits a second, then hangs up; meanwhile the reader waits for a code.
    ULONGLONG cpuStart = ProcessCpuMs(), wallStart = GetTickCount64();
    Check(WaitForStatus(seen, ModuleString(kNotRunningText)), "the hang-up: \"Driver is not running\"");
    ULONGLONG cpu = ProcessCpuMs() - cpuStart, wall = GetTickCount64() - wallStart;
    // A loose bound: a spinning reader would take the whole wait.
    Check(cpu * 2 < wall + 100,
          "the idle reader does not spin: " + std::to_string(cpu) + " ms of CPU in " + std::to_string(wall) + " ms");
    Check(receiver->InitOK() == S_FALSE, "after the hang-up: InitOK answers S_FALSE");
    Check(PumpUntil([&] { return ThreadCount() == threadsBefore; }, kEventWaitMs),
          "after the hang-up the reader thread has ended");
    cpuStart = ProcessCpuMs(), wallStart = GetTickCount64();
    PumpFor(1000);
    cpu = ProcessCpuMs() - cpuStart, wall = GetTickCount64() - wallStart;
    Check(cpu * 2 < wall,
          "after the hang-up nothing spins: " + std::to_string(cpu) + " ms of CPU in " + std::to_string(wall) + " ms");

    receiver->UnregisterDriverStatusCallback();
    receiver.Reset();
    Check(keyListener.References() == 1 && rawListener.References() == 1,
          "the released receiver let go of its listeners");
    Check(ThreadCount() == threadsBefore, "released: no thread of the receiver is left");
    // The port was the reader's to close at the hang-up; with the reader's thread and events the
    // process is back at its handle count. On Windows a second CreateFileA("COM1") would show the
    // port free too, but Wine does not refuse a second open of a port opened with sharing 0, and
    // the simulator's pty is gone after its hang-up: the handle count is what shows it here.
    const int handlesAfter = HandleCount();
    Check(handlesBefore > 0 && handlesAfter > 0 && handlesAfter <= handlesBefore,
          "released: the port and the reader's handles are closed (" + std::to_string(handlesAfter) + " handles, " +
              std::to_string(handlesBefore) + " before)");
    DestroyWindow(window);
    g_journal = nullptr;
}

// The last receiver gone, the module says it can go, and COM unloads it.
void Unload() {
    const HMODULE module = GetModuleHandleA("tovarra.dll");
    Check(module != nullptr, "tovarra.dll is loaded");
    if (module == nullptr) return;
    using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
    // Through a function type without parameters, which any function pointer may be cast to.
    const auto canUnloadNow =
        reinterpret_cast<CanUnloadNow>(reinterpret_cast<void (*)()>(GetProcAddress(module, "DllCanUnloadNow")));
    Check(canUnloadNow != nullptr && canUnloadNow() == S_OK, "DllCanUnloadNow answers S_OK");
    CoFreeUnusedLibrariesEx(0, 0);
    Check(GetModuleHandleA("tovarra.dll") == nullptr, "CoFreeUnusedLibrariesEx unloads tovarra.dll");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: host_receive KEYFILE\n");
        return 100;
    }
    if (FAILED(CoInitialize(nullptr))) {
        std::printf("FAILED: CoInitialize\n");
        return 1;
    }
    CreateEveryWay();
    Receive(argv[1]);
    Unload();
    CoUninitialize();
    return g_failed;
}
