// Where the driver selection and the IRMan port are kept in the settings store, and the drivers'
// identifiers as the store holds them: one list for the receiver, the drivers and the tool.
#pragma once

#include <cstdint>

#include "hostlibs/gorvik/gorvik.h"

namespace driver_settings {

inline constexpr const char* kSection = "Remote Control";
// The selected driver's identifier, written on every accepted SetDriver.
inline constexpr const char* kDriverKey = "Input Driver";
// The IRMan driver's port index (0 for COM1).
inline constexpr const char* kIRManOptionKey = "IRMan Driver Option";
// The older form of both: the 1-based COM port the receiver was plugged into, 0 for none. Read
// as a fallback, never written.
inline constexpr const char* kOlderPortKey = "Receiver Com Port Number";

// The LIRC driver's own section: its option (0 the local socket, 1 the network) and the two
// endpoints it keeps.
inline constexpr const char* kLircSection = "LIRC Driver";
inline constexpr const char* kLircOptionKey = "Option";
inline constexpr const char* kLircSocketKey = "Local Socket";
inline constexpr const char* kLircAddressKey = "Network Address";

inline constexpr const char* kNullIdent = "NoIR";
inline constexpr const char* kIRManIdent = "IRManDriverV1";
inline constexpr const char* kLircIdent = "LircDriverV1";

// The IRMan port index saved, else the older port number minus one; nothing saved (or an older
// 0) gives 0xFFFFFFFF, which opens nothing. Out-of-range values are passed on as they are.
inline uint32_t SavedIRManOption() {
    int32_t value = 0;
    if (GV_GetIntA(kSection, kIRManOptionKey, &value)) return static_cast<uint32_t>(value);
    value = 0;
    GV_GetIntA(kSection, kOlderPortKey, &value);
    return static_cast<uint32_t>(value) - 1u;
}

}  // namespace driver_settings
