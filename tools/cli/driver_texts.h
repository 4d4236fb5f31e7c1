// The drivers' texts by their ids, taken from the drivers' one list (the words the module
// reports), the status texts the tool acts on, and the identifiers the settings keep.
#pragma once

#include <string>

#include "drivers/driver_settings.h"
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

inline constexpr const char* kStatusLircRunning = DriverText(IDS_LIRC_RUNNING);        // connected, reading
inline constexpr const char* kStatusLircConnecting = DriverText(IDS_LIRC_CONNECTING);  // before the first answer
inline constexpr const char* kStatusLircNoServer = DriverText(IDS_LIRC_NO_SERVER);     // "... at ENDPOINT (reason)"
inline constexpr const char* kStatusLircNoLocalSockets = DriverText(IDS_LIRC_NO_LOCAL_SOCKETS);
inline constexpr const char* kStatusLircBadEndpoint = DriverText(IDS_LIRC_BAD_ENDPOINT);  // "... TEXT (problem)"

// A status a driver passes through on its way to a settled one (running, or why not).
inline bool IsTransitionalStatus(const std::string& text) {
    return text == kStatusInitialising || text == kStatusLircConnecting;
}

// What "Input Driver" holds once a driver is selected.
inline constexpr const char* kIdentNoReception = driver_settings::kNullIdent;
inline constexpr const char* kIdentIRMan = driver_settings::kIRManIdent;
inline constexpr const char* kIdentLirc = driver_settings::kLircIdent;

}  // namespace cli
