// Public interface of the Tovarra infrared remote-control receiver: the Receiver class,
// its interfaces, identifiers, key codes and the driver status listener.
#pragma once

#include "tovarra/wintypes.h"

// Declares the contract between a host and the receiver module: COM interfaces, a plain C++ status
// listener, identifiers and key codes. A host creates CLSID_Receiver, asks for IID_IReceiver and
// adds listener objects or windows, so a key code reaches it as a method argument or as wParam.
// Status text takes its own path through DriverStatusCallback, which has no reference count. Host
// and module are built separately, so slot order, signatures and values must not change. IReceiver
// is declared ahead because the two interfaces name each other.
struct IReceiver;

// Implemented by the host's listener objects. S_OK means the event was accepted.
struct IReceiverCallback : public IUnknown {
    // Runs on the module's reader thread, so state shared with the host's other threads needs a
    // lock or atomics. By COM convention, a listener that keeps pReceiver after returning must
    // AddRef it.
    virtual HRESULT STDMETHODCALLTYPE OnIRMessage(IReceiver* pReceiver, ULONG ulKeyCode, ULONG ulKeyData) = 0;
};

// Callers reach methods by slot, counted after IUnknown's three: AddCallback is slot 3,
// AddPostbackWindow slot 7. Inserting or reordering a method would make hosts already built call
// the wrong one.
struct IReceiver : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AddCallback(IReceiverCallback* pCallback) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveCallback(IReceiverCallback* pCallback) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddRawCallback(IReceiverCallback* pCallback) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveRawCallback(IReceiverCallback* pCallback) = 0;
    // The id written to msgId is assigned at run time, so compare messages with that value, not a
    // constant. Remove the window here before destroying it.
    virtual HRESULT STDMETHODCALLTYPE AddPostbackWindow(HWND hWnd, UINT* msgId) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemovePostbackWindow(HWND hWnd) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFilename(BSTR filename) = 0;
    // By COM convention the caller owns the returned BSTR and frees it with SysFreeString.
    virtual HRESULT STDMETHODCALLTYPE GetFilename(BSTR* pFilename) = 0;
    virtual HRESULT STDMETHODCALLTYPE InitOK() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNumDrivers(ULONG* nDrivers) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDriverInfo(ULONG driverId, BSTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDriver(ULONG* currentDriver) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDriver(ULONG driverId) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNumDriverOptions(ULONG* nOptions) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDriverOptionInfo(ULONG driverOptionId, BSTR* driverOptionName) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDriverOption(ULONG* driverOption) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDriverOption(ULONG driverOptionId) = 0;
    virtual HRESULT STDMETHODCALLTYPE SupportsDriverOptions() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDriverStatus(BSTR* status) = 0;
    // The argument is the address of the host's DriverStatusCallback object; null clears it.
    virtual HRESULT STDMETHODCALLTYPE RegisterDriverStatusCallback(ULONG* callback) = 0;
    // No reference count keeps the status listener alive, so call this, or register null, before
    // the listener is destroyed.
    virtual HRESULT STDMETHODCALLTYPE UnregisterDriverStatusCallback() = 0;
};

// The host's status listener, handed over by raw address. Its first virtual slot receives each
// new status text (zero-terminated, valid for the call only). The module never deletes it.
class DriverStatusCallback {
public:
    // The address travels as ULONG*, so the compiler cannot check it. A class with several bases
    // must convert to DriverStatusCallback* first, or slot 0 may belong to another base.
    virtual void OnDriverStatus(const char* text) = 0;

protected:
    // Protected, so deleting through this type does not compile; non-virtual, so it adds no slot
    // to the table.
    ~DriverStatusCallback() = default;
};

// The class, library and interface identifiers differ only in the last byte of Data1: 03, 01 and
// 02.
inline constexpr CLSID CLSID_Receiver = {0x4D2B7A03, 0x58C3, 0x4E61, {0xA0, 0xF2, 0x3C, 0x9E, 0x15, 0xB7, 0xD8, 0x04}};
inline constexpr IID LIBID_TOVARRALib = {0x4D2B7A01, 0x58C3, 0x4E61, {0xA0, 0xF2, 0x3C, 0x9E, 0x15, 0xB7, 0xD8, 0x04}};
inline constexpr IID IID_IReceiver = {0x4D2B7A02, 0x58C3, 0x4E61, {0xA0, 0xF2, 0x3C, 0x9E, 0x15, 0xB7, 0xD8, 0x04}};
inline constexpr IID IID_IReceiverCallback = {
    0x9F0E3C41, 0x2B7D, 0x4A58, {0x8C, 0x16, 0xD5, 0xE2, 0xA0, 0x4B, 0x7F, 0x93}};
// Component categories the Receiver implements. The second is also a class identifier that the
// registry treats as CLSID_Receiver, so a host can create "the installed IR remote" by it.
inline constexpr GUID CATID_HumanInteractionDevice = {
    0xB71C0E52, 0x6A3F, 0x4D09, {0x9E, 0x84, 0x27, 0xF5, 0xC1, 0xD3, 0xA6, 0xE0}};
// Creating by this identifier depends on the TreatAs entry in the registry.
inline constexpr GUID CATID_InfraredRemoteControlDevice = {
    0xB71C0E53, 0x6A3F, 0x4D09, {0x9E, 0x84, 0x27, 0xF5, 0xC1, 0xD3, 0xA6, 0xE0}};

// Key codes delivered as ulKeyCode and as the posted message's wParam. 0 means no key.
enum : ULONG {
    IRVK_UNKNOWN = 0x0,
    // Codes are multiples of 0x10000, leaving the low 16 bits clear.
    IRVK_OFF = 0x10000,
    IRVK_MENU = 0x20000,
    IRVK_ENTER = 0x30000,
    IRVK_UP = 0x40000,
    IRVK_DOWN = 0x50000,
    IRVK_LEFT = 0x60000,
    IRVK_RIGHT = 0x70000,
    IRVK_RED = 0x80000,
    IRVK_GREEN = 0x90000,
    IRVK_YELLOW = 0xA0000,
    IRVK_BLUE = 0xB0000,
    IRVK_VOLUMEUP = 0xC0000,
    // The CENTER codes do not lie between their UP and DOWN neighbours, so none can be computed
    // from the others.
    IRVK_VOLUMECENTER = 0x300000,
    IRVK_VOLUMEDOWN = 0xD0000,
    IRVK_MUTE = 0xE0000,
    IRVK_RESET = 0xF0000,
    IRVK_COLOURUP = 0x100000,
    IRVK_COLOURCENTER = 0x310000,
    IRVK_COLOURDOWN = 0x110000,
    IRVK_CONTRASTUP = 0x120000,
    IRVK_CONTRASTCENTER = 0x320000,
    IRVK_CONTRASTDOWN = 0x130000,
    IRVK_BRIGHTNESSUP = 0x140000,
    IRVK_BRIGHTNESSCENTER = 0x330000,
    IRVK_BRIGHTNESSDOWN = 0x150000,
    // Digits are consecutive: (code - IRVK_0) >> 16 gives the digit, as 0x1D0000 - 0x160000 =
    // 0x70000 gives 7.
    IRVK_0 = 0x160000,
    IRVK_1 = 0x170000,
    IRVK_2 = 0x180000,
    IRVK_3 = 0x190000,
    IRVK_4 = 0x1A0000,
    IRVK_5 = 0x1B0000,
    IRVK_6 = 0x1C0000,
    IRVK_7 = 0x1D0000,
    IRVK_8 = 0x1E0000,
    IRVK_9 = 0x1F0000,
    IRVK_PLAY = 0x200000,
    IRVK_STOP = 0x210000,
    IRVK_PAUSE = 0x220000,
    IRVK_RECORD = 0x230000,
    IRVK_FASTFORWARD = 0x240000,
    IRVK_FASTBACKWARD = 0x250000,
    IRVK_SKIPFORWARD = 0x260000,
    IRVK_SKIPBACKWARD = 0x270000,
    IRVK_BEGIN = 0x280000,
    IRVK_END = 0x290000,
    IRVK_BALANCELEFT = 0x2A0000,
    IRVK_BALANCECENTER = 0x2B0000,
    IRVK_BALANCERIGHT = 0x2C0000,
    IRVK_BASSUP = 0x2D0000,
    IRVK_BASSCENTER = 0x2E0000,
    IRVK_BASSDOWN = 0x2F0000,
    IRVK_TREBLEUP = 0x340000,
    IRVK_TREBLECENTER = 0x350000,
    IRVK_TREBLEDOWN = 0x360000,
    IRVK_STEREO = 0x370000,
    IRVK_MONO = 0x380000,
    IRVK_MONOLEFT = 0x390000,
    IRVK_MONORIGHT = 0x3A0000,
    IRVK_EJECT = 0x3B0000,
    IRVK_CANCEL = 0x3C0000,
    IRVK_BACK = 0x3D0000,
    IRVK_FORWARD = 0x3E0000,
    IRVK_UNDO = 0x3F0000,
    IRVK_REDO = 0x400000,
    IRVK_AV = 0x410000,
    IRVK_PVR = 0x420000,
    IRVK_DVD = 0x430000,
    IRVK_TV = 0x440000,
    IRVK_RADIO = 0x450000,
    IRVK_SATELLITE = 0x460000,
    IRVK_AUDIO = 0x470000,
    IRVK_CD = 0x480000,
    // Listed out of numeric order. A duplicate enum value compiles silently, so search the whole
    // list before adding one.
    IRVK_EPG = 0x4E0000,
    IRVK_BALANCEFRONT = 0x490000,
    IRVK_BALANCEMIDDLE = 0x4A0000,
    IRVK_BALANCEREAR = 0x4B0000,
    IRVK_CHANNELUP = 0x4C0000,
    IRVK_CHANNELDOWN = 0x4D0000,
    IRVK_SHOWMODULE = 0x4F0000,
    IRVK_FULLSCREEN = 0x500000,
    IRVK_GRABFOCUS = 0x510000,
    IRVK_HELP = 0x520000,
    IRVK_SETTINGS = 0x530000,
    IRVK_TITLE = 0x540000,
    IRVK_SUBTITLE = 0x550000,
    IRVK_TARNEL = 0x560000,
    IRVK_STREAMING = 0x570000,
    IRVK_SCREENSHAPE = 0x580000,
    IRVK_ASPECTRATIO = 0x590000,
    IRVK_EPGNOWANDNEXT = 0x5A0000,
    IRVK_EPGPROGRAMINFO = 0x5B0000,
    IRVK_ZOOMIN = 0x5C0000,
    IRVK_ZOOMOUT = 0x5D0000,
    IRVK_HOME = 0x5E0000,
    IRVK_ROOT = 0x5F0000,
    IRVK_LBUTTONDOWN = 0x600000,
    IRVK_MBUTTONDOWN = 0x610000,
    IRVK_RBUTTONDOWN = 0x620000,
    IRVK_LBUTTONUP = 0x630000,
    IRVK_MBUTTONUP = 0x640000,
    IRVK_RBUTTONUP = 0x650000,
    IRVK_MOUSEWHEELUP = 0x660000,
    IRVK_MOUSEWHEELDOWN = 0x670000,
    IRVK_UPNP = 0x700000,
    IRVK_SHOWVOLUME = 0x710000,
    IRVK_EXTERNALMODULES = 0x720000,
    // These are whole values, not flags: IRVK_PASTE equals IRVK_CUT | IRVK_COPY, so test with ==.
    IRVK_CUT = 0x10000000,
    IRVK_COPY = 0x20000000,
    IRVK_PASTE = 0x30000000,
    IRVK_DYNAMICPLACEHOLDER = 0x40000000,
    IRVK_SHUTDOWNHIBERNATE = 0x50000000,
    IRVK_SHUTDOWNLOGOFF = 0x60000000,
    IRVK_EXITSERVERMODE = 0x70000000,
    // From here the top bit is set, so a code held in a signed LONG turns negative; keep it in
    // ULONG.
    IRVK_SERVERMODE = 0x80000000,
    IRVK_SHUTDOWNCANCEL = 0x90000000,
    IRVK_SHUTDOWNREBOOT = 0xA0000000,
    IRVK_SHUTDOWNRESTART = 0xB0000000,
    IRVK_SHUTDOWNSLUMBER = 0xC0000000,
    IRVK_SHUTDOWNSTANDBY = 0xD0000000,
    IRVK_SHUTDOWNPC = 0xE0000000,
    IRVK_SHUTDOWN = 0xF0000000,
};
