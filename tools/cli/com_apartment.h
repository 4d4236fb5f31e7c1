// The COM runtime for the life of a command, and receivers created in it by their ProgID.
#pragma once

#include <string>

#include "tovarra/com_ptr.h"

namespace cli {

// CoInitialize for the life of the object, CoFreeUnusedLibraries and CoUninitialize after.
class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    HRESULT Result() const { return m_hr; }

private:
    HRESULT m_hr;
};

// Creates a receiver by the ProgID "Tovarra.Receiver". On failure prints the reason on stderr
// (naming the command) and returns null.
tovarra::ComPtr<IReceiver> CreateReceiver(const std::string& command);

// Whether the class is registered and its module loads and hands out its class object, found
// without creating a receiver (which would start the saved driver and open its port). On
// failure prints the reason as CreateReceiver does.
bool ReceiverClassLoads(const std::string& command);

}  // namespace cli
