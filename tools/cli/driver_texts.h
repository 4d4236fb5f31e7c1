// The drivers' texts by their ids, taken from the drivers' one list (the words the module
// reports), and the status texts the tool acts on.
#pragma once

#include "drivers/driver_strings.h"

namespace cli {

constexpr const char* DriverText(int id) {
    switch (id) {
#define TOVARRA_STRING(stringId, text) \
    case stringId:                     \
        return text;
#include "drivers/driver_strings.inc"
#undef TOVARRA_STRING
        default: return "";
    }
}

inline constexpr const char* kStatusRunning = DriverText(IDS_IRMAN_RUNNING);  // the IRMan driver reads its device
inline constexpr const char* kStatusInitialising = DriverText(IDS_IRMAN_INITIALISING);  // it is opening its port
inline constexpr const char* kStatusNoDevice = DriverText(IDS_IRMAN_NO_DEVICE);         // nothing answers on the port
inline constexpr const char* kStatusNotRunning = DriverText(IDS_IRMAN_NOT_RUNNING);     // the reader has ended

}  // namespace cli
