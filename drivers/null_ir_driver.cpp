// The null driver: no hardware, no thread, never a code.
#include "drivers/null_ir_driver.h"

#include "drivers/driver_settings.h"
#include "drivers/driver_strings.h"
#include "hostlibs/dravix/dravix.h"
#include "platform/resources.h"

namespace drivers {

std::string NullIRDriver::GetName() { return platform::LoadResourceString(IDS_NULL_NAME); }

std::string NullIRDriver::GetIdentString() { return driver_settings::kNullIdent; }

// The receiver is neither stored nor called, so Stop and Detach have no pointer to clear and no
// thread to join, whatever order they come in.
void NullIRDriver::Start(RawCodeSink*) {
    if (DX_IsTraceEnabled()) DX_TRACE("NullIRDriver: Starting\n");
}

void NullIRDriver::Stop() {
    if (DX_IsTraceEnabled()) DX_TRACE("NullIRDriver: Stopping\n");
}

std::string NullIRDriver::GetStatus() { return platform::LoadResourceString(IDS_NULL_STATUS); }

void NullIRDriver::Detach() {}

// Stays false even after Start, as there is no state behind it, so it cannot tell a started driver
// from a stopped one.
bool NullIRDriver::IsInitialised() { return false; }

}  // namespace drivers
