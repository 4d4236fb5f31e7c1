// COM initialisation and creation of receivers by ProgID.
#include "tools/cli/com_apartment.h"

#include "tools/cli/console.h"
#include "tools/cli/error_text.h"

namespace cli {

// Ties COM's initialisation to the life of an object and creates receivers in two steps, from
// ProgID to class identifier to object, with a message for each failure.
ComApartment::ComApartment() : m_hr(CoInitialize(nullptr)) {}

ComApartment::~ComApartment() {
    // S_FALSE, meaning COM was already initialised, also succeeds and needs its CoUninitialize; a
    // failed call must not have one.
    if (SUCCEEDED(m_hr)) {
        CoFreeUnusedLibraries();
        CoUninitialize();
    }
}

tovarra::ComPtr<IReceiver> CreateReceiver(const std::string& command) {
    static const char kProgId[] = "Tovarra.Receiver";
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(OLESTR("Tovarra.Receiver"), &clsid);
    if (FAILED(hr)) {
        Error(command, std::string("the class \"") + kProgId + "\" is not registered (" + HResultText(hr) +
                           "); run 'tovarra register' first");
        return nullptr;
    }
    tovarra::ComPtr<IReceiver> receiver;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IReceiver, receiver.PutVoid());
    if (FAILED(hr) || !receiver) {
        // Here the ProgID was found, so registering again is suggested only if the class itself is
        // reported missing.
        std::string hint = hr == REGDB_E_CLASSNOTREG ? "; run 'tovarra register' first" : "";
        Error(command, std::string("cannot create a receiver by \"") + kProgId + "\": " + HResultText(hr) + hint);
        return nullptr;
    }
    return receiver;
}

}  // namespace cli
