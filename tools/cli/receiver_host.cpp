// The COM-client side of the tool: creation by ProgID, listeners, status, ports.
#include "tools/cli/receiver_host.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <thread>

#include "platform/serial_port_map.h"
#include "tools/cli/command.h"
#include "tools/cli/console.h"

namespace cli {

// Carries a command from starting COM to a receiver whose IRMan driver is open on a port.
// CreateReceiver finds the class by its ProgID, and SelectIrman then picks the driver and port and
// waits on the StatusListener for the opening to settle. Listener callbacks arrive on other
// threads, so the listeners guard their state with an atomic count or a mutex. Text is UTF-8
// inside the tool and UTF-16 at the COM boundary, converted by Bstr on the way in and TakeBstr on
// the way out. These status texts are compared by content, so they must match the driver's wording
// exactly.
const char kStatusRunning[] = "Driver is configured correctly and is running";
const char kStatusInitialising[] = "Driver is initialising";
const char kStatusNoDevice[] = "No receiver device is connected to the selected COM Port";
const char kStatusNotRunning[] = "Driver is not running";

namespace {

std::u16string Utf8ToUtf16(const std::string& s) {
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The default for a byte that starts no complete sequence: a stray continuation byte, or a
        // lead byte too near the end, becomes U+FFFD and one byte is consumed, so the loop always
        // advances.
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
            cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
            len = 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
            cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
            len = 3;
        } else if ((c & 0xF8) == 0xF0 && i + 3 < s.size()) {
            cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
            len = 4;
        }
        i += len;
        // Code points above 0xFFFF need a surrogate pair: U+1F600 less 0x10000 is 0xF600, which
        // gives 0xD83D from the upper bits and 0xDE00 from the lower ten.
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(const char16_t* s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = s[i];
        // Rejoins a surrogate pair, and the extra ++i skips its second half: 0xD83D 0xDE00 gives
        // 0x1F600. Half a pair has no valid UTF-8 form and becomes '?' below.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = '?';
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string ExecutableDir() {
    char buf[PATH_MAX];
    // readlink writes no terminating null, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    // For a program in the root folder this is an empty string, which still works because callers
    // append a path starting with '/'.
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

std::string HResultText(HRESULT hr) {
    const char* what = nullptr;
    switch (hr) {
        case S_OK: what = "done"; break;
        case S_FALSE: what = "nothing to do"; break;
        case E_NOTIMPL: what = "not implemented"; break;
        case E_NOINTERFACE: what = "interface not supported"; break;
        case E_POINTER: what = "null pointer"; break;
        case E_FAIL: what = "failed"; break;
        case E_ACCESSDENIED: what = "access denied"; break;
        case E_OUTOFMEMORY: what = "out of memory"; break;
        case E_INVALIDARG: what = "invalid argument"; break;
        case CLASS_E_CLASSNOTAVAILABLE: what = "class not available from the module"; break;
        case REGDB_E_CLASSNOTREG: what = "class not registered"; break;
        default: break;
    }
    // The number is printed for known and unknown codes alike; a code outside the list has no
    // words after it.
    std::string s = Format("0x%08X", static_cast<unsigned>(hr));
    if (what != nullptr) s += std::string(" (") + what + ")";
    return s;
}

std::string TakeBstr(BSTR text) {
    if (text == nullptr) return std::string();
    // The stored length is used, not a search for a null, so text with embedded nulls is kept
    // whole.
    std::string s = Utf16ToUtf8(text, SysStringLen(text));
    SysFreeString(text);
    return s;
}

Bstr::Bstr(const std::string& text) {
    const std::u16string w = Utf8ToUtf16(text);
    bstr_ = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

// SysFreeString accepts null, so a failed allocation needs no special case.
Bstr::~Bstr() { SysFreeString(bstr_); }

std::string ModulePath(const std::string& fromOption) {
    if (!fromOption.empty()) return fromOption;
    const char* env = getenv("TOVARRA_MODULE");
    // A variable set to nothing counts as unset. Neither this path nor the option's is checked
    // here; that is left to the caller.
    if (env != nullptr && *env != '\0') return env;
    const std::string dir = ExecutableDir();
    const std::string inLib = dir + "/../lib/libtovarra.so";
    if (access(inLib.c_str(), R_OK) == 0) {
        char real[PATH_MAX];
        // Resolves the ".." and links, so /opt/t/bin/../lib/libtovarra.so is returned as
        // /opt/t/lib/libtovarra.so when no links are involved.
        if (realpath(inLib.c_str(), real) != nullptr) return real;
        return inLib;
    }
    return dir + "/libtovarra.so";
}

ComApartment::ComApartment() : hr_(CoInitialize(nullptr)) {}

ComApartment::~ComApartment() {
    // S_FALSE, for COM already initialised on this thread, counts as success too and must be
    // balanced by CoUninitialize; a failed start must not be. Receivers have to be released before
    // this runs.
    if (SUCCEEDED(hr_)) {
        CoFreeUnusedLibraries();
        CoUninitialize();
    }
}

// The caller owns the one reference returned and must release it while COM is still up.
IReceiver* CreateReceiver(const std::string& command) {
    static const char kProgId[] = "Tovarra.Receiver";
    const std::u16string progId = Utf8ToUtf16(kProgId);
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(progId.c_str(), &clsid);
    if (FAILED(hr)) {
        Error(command, std::string("the class \"") + kProgId + "\" is not registered (" + HResultText(hr) +
                           "); run 'tovarra register' first");
        return nullptr;
    }
    IReceiver* receiver = nullptr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IReceiver, reinterpret_cast<void**>(&receiver));
    // A success code with a null pointer is treated as a failure too, so callers need to test only
    // the pointer.
    if (FAILED(hr) || receiver == nullptr) {
        std::string hint = hr == REGDB_E_CLASSNOTREG ? "; run 'tovarra register' first" : "";
        Error(command, std::string("cannot create a receiver by \"") + kProgId + "\": " + HResultText(hr) + hint);
        return nullptr;
    }
    return receiver;
}

CallbackListener* CallbackListener::Create(Handler handler) { return new CallbackListener(std::move(handler)); }

HRESULT STDMETHODCALLTYPE CallbackListener::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IReceiverCallback) {
        *object = static_cast<IReceiverCallback*>(this);
        // The pointer handed out carries its own reference, which the asker releases.
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CallbackListener::AddRef() { return ++refs_; }

ULONG STDMETHODCALLTYPE CallbackListener::Release() {
    // The count is kept in a local because the object may be gone by the return. The atomic
    // decrement lets just one thread see 0, so the delete happens once.
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
}

HRESULT STDMETHODCALLTYPE CallbackListener::OnIRMessage(IReceiver*, ULONG first, ULONG second) {
    try {
        // Calling an empty std::function would throw, so a listener without a handler answers S_OK
        // instead.
        return handler_ ? handler_(first, second) : S_OK;
    } catch (...) {
        return E_FAIL;  // nothing escapes into the module
    }
}

bool CallbackListener::WaitUntilOnlyOwner(unsigned timeoutMs) const {
    // The steady clock keeps the limit right if the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls every 5 ms, since Release signals nothing. It returns at once when the creator's
    // reference is the last, and false means someone else may still call the handler.
    while (refs_.load() > 1) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void StatusListener::OnDriverStatus(const char* text) {
    const std::string s = text != nullptr ? text : "";
    {
        // The lock is dropped before the handler runs: the mutex is not recursive, so a handler
        // that calls Latest would otherwise deadlock. It finds the new text there already.
        std::lock_guard<std::mutex> lock(mutex_);
        latest_ = s;
    }
    // The status counts as seen only once the handler (which prints it) is done, so whoever
    // waits for it finds it printed when the wait ends.
    if (handler_) handler_(s);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
    }
    changed_.notify_all();
}

std::string StatusListener::Latest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return latest_;
}

unsigned StatusListener::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

bool StatusListener::WaitForSettled(unsigned after, unsigned timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // With after at 3, an "initialising" text raises the count to 4 and the wait goes on; the next
    // text, good or bad, ends it. True therefore means settled, not running.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return count_ > after && latest_ != kStatusInitialising; });
}

int FindIrmanDriver(IReceiver* receiver) {
    ULONG count = 0;
    if (FAILED(receiver->GetNumDrivers(&count))) return -1;
    for (ULONG i = 0; i < count; ++i) {
        BSTR name = nullptr;
        // A driver that cannot be described is passed over, and the search goes on with the next.
        if (FAILED(receiver->GetDriverInfo(i, &name))) continue;
        const std::string n = TakeBstr(name);
        // Only the first five characters count, case included, so a longer name that starts this
        // way matches as well.
        if (n.compare(0, 5, "IRMan") == 0) return static_cast<int>(i);
    }
    return -1;
}

int ParsePort(const std::string& text) {
    std::string t = text;
    if (!t.empty() && t.back() == ':') t.pop_back();
    if (t.size() == 4 && std::toupper(static_cast<unsigned char>(t[0])) == 'C' &&
        std::toupper(static_cast<unsigned char>(t[1])) == 'O' && std::toupper(static_cast<unsigned char>(t[2])) == 'M')
        t = t.substr(3);
    // What is left must be one digit, so "COM12" and "COM5" give -1, while "2:" gives 1.
    if (t.size() == 1 && t[0] >= '1' && t[0] <= '4') return t[0] - '1';
    return -1;
}

std::string PortDevicePath(int optionIndex) {
    return platform::SerialDevicePath(("COM" + std::to_string(optionIndex + 1)).c_str());
}

std::string PortDescription(int optionIndex) {
    const std::string path = PortDevicePath(optionIndex);
    std::string hint;
    if (access(path.c_str(), F_OK) != 0)
        hint = ": no such device";
    else if (access(path.c_str(), R_OK | W_OK) != 0)
        hint = ": no permission to open it";
    return "COM" + std::to_string(optionIndex + 1) + " (" + path + hint + ")";
}

// Changes as little as it can: the driver is set only if another is current, and the port is
// reopened only if it differs or is not working. The status listener must outlive the receiver's
// use of it, because its bare address is registered.
int SelectIrman(const std::string& command, IReceiver* receiver, const std::string& portOption,
                StatusListener* status) {
    int port = -1;
    if (!portOption.empty()) {
        // A bad port is refused before the receiver is touched, so a typing mistake leaves its
        // settings as they were.
        port = ParsePort(portOption);
        if (port < 0) return UsageError(command, "'" + portOption + "' is not a port; give COM1 to COM4");
    }
    const int irman = FindIrmanDriver(receiver);
    if (irman < 0) {
        Error(command, "the module has no IRMan driver");
        return kExitModule;
    }
    // Registered before any change, so that texts set off by the calls below are not missed.
    receiver->RegisterDriverStatusCallback(status->Address());
    ULONG current = 0;
    HRESULT hr = receiver->GetDriver(&current);
    if (FAILED(hr) || current != static_cast<ULONG>(irman)) {
        hr = receiver->SetDriver(static_cast<ULONG>(irman));
        if (FAILED(hr)) {
            Error(command, "cannot select the IRMan driver: " + HResultText(hr));
            return kExitModule;
        }
        // The status listener belongs to each driver: tell the new one.
        receiver->RegisterDriverStatusCallback(status->Address());
    }
    ULONG option = 0;
    // Options 0 to 3 are COM1 to COM4. A failed call or a larger value counts as no saved port,
    // and --port is then required.
    const bool hasOption = SUCCEEDED(receiver->GetDriverOption(&option)) && option < 4;
    if (port < 0) {
        if (!hasOption) {
            Error(command, "no COM port is selected for the IRMan driver; give --port COMn");
            return kExitUsage;
        }
        port = static_cast<int>(option);
    }
    if (!hasOption || option != static_cast<ULONG>(port) || receiver->InitOK() != S_OK) {
        // Taken before SetDriverOption because texts can arrive during that call; a count read
        // afterwards could already include the one being waited for.
        const unsigned seen = status->Count();
        hr = receiver->SetDriverOption(static_cast<ULONG>(port));
        if (FAILED(hr)) {
            Error(command, "cannot select COM" + std::to_string(port + 1) + ": " + HResultText(hr));
            return kExitModule;
        }
        // The opening runs within the call; the reader reports "running" a moment later.
        status->WaitForSettled(seen, 3000);
    }
    // The wait's result is not used: whether it settled or timed out, InitOK decides, and on
    // failure the driver's own status text gives the reason.
    if (receiver->InitOK() != S_OK) {
        BSTR text = nullptr;
        receiver->GetDriverStatus(&text);
        Error(command, PortDescription(port) + ": " + TakeBstr(text));
        return kExitDevice;
    }
    return kExitOk;
}

}  // namespace cli
