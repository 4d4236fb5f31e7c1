// What every subcommand that talks to the module needs: the COM runtime, a receiver created by
// its ProgID, listener objects, the status listener, ports and texts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "tovarra/tovarra.h"

namespace cli {

// "0x80040154 (class not registered)".
std::string HResultText(HRESULT hr);

// Takes ownership of a BSTR and returns its text (UTF-8).
std::string TakeBstr(BSTR text);

// A BSTR of UTF-8 text, freed with the holder.
class Bstr {
public:
    explicit Bstr(const std::string& text);
    ~Bstr();
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return bstr_; }

private:
    BSTR bstr_;
};

// The module library to register: --module, else $TOVARRA_MODULE, else ../lib/libtovarra.so
// beside this program (the build tree's layout), else libtovarra.so beside it.
std::string ModulePath(const std::string& fromOption);

// CoInitialize for the life of the object, CoFreeUnusedLibraries and CoUninitialize after.
class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    HRESULT Result() const { return hr_; }

private:
    HRESULT hr_;
};

// Creates a receiver by the ProgID "Tovarra.Receiver". On failure prints the reason on stderr
// (naming the command) and returns null.
IReceiver* CreateReceiver(const std::string& command);

// A listener object for AddCallback/AddRawCallback that hands each event to a function (on the
// driver's thread). Created with one reference, which the creator drops with Release.
class CallbackListener : public IReceiverCallback {
public:
    using Handler = std::function<HRESULT(ULONG first, ULONG second)>;
    static CallbackListener* Create(Handler handler);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE OnIRMessage(IReceiver* receiver, ULONG first, ULONG second) override;

    // Waits up to timeoutMs for the receiver to let go of every reference but the creator's.
    bool WaitUntilOnlyOwner(unsigned timeoutMs) const;

private:
    explicit CallbackListener(Handler handler) : handler_(std::move(handler)) {}
    virtual ~CallbackListener() = default;

    std::atomic<ULONG> refs_{1};
    Handler handler_;
};

// The host's status listener: remembers the latest text, lets a command wait for a change and
// optionally reports each text as it arrives (on whichever thread set it).
class StatusListener : public DriverStatusCallback {
public:
    using Handler = std::function<void(const std::string& text)>;
    explicit StatusListener(Handler handler = Handler()) : handler_(std::move(handler)) {}
    virtual ~StatusListener() = default;

    void OnDriverStatus(const char* text) override;
    // The address RegisterDriverStatusCallback expects.
    ULONG* Address() { return reinterpret_cast<ULONG*>(static_cast<DriverStatusCallback*>(this)); }

    std::string Latest() const;
    unsigned Count() const;
    // Waits until a text other than those that are merely transitional ("Driver is
    // initialising") has arrived after the count `after`; false on time-out.
    bool WaitForSettled(unsigned after, unsigned timeoutMs) const;

private:
    Handler handler_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string latest_;
    unsigned count_ = 0;
};

// The status texts the tool acts on.
extern const char kStatusRunning[];       // the IRMan driver reads its device
extern const char kStatusInitialising[];  // the IRMan driver is opening its port
extern const char kStatusNoDevice[];      // nothing answers on the port
extern const char kStatusNotRunning[];    // the reader has ended

// The index of the IRMan driver in the receiver's list (found by its name), or -1.
int FindIrmanDriver(IReceiver* receiver);

// "COM2", "com2", "COM2:" and "2" give the option index 1; -1 when it is not COM1 to COM4.
int ParsePort(const std::string& text);

// The device the port COMn (n = index + 1) opens on this system.
std::string PortDevicePath(int optionIndex);
// "COM2 (/dev/ttyS1)", with what is wrong with the device when it is missing or not ours to
// open: "COM2 (/dev/ttyS1: no such device)".
std::string PortDescription(int optionIndex);

// The IRMan driver current on the port given by --port (or the saved one), with the status
// listener registered on it; prints what it does. 0, or an exit status with the reason printed.
int SelectIrman(const std::string& command, IReceiver* receiver, const std::string& portOption,
                StatusListener* status);

}  // namespace cli
