// The braced text of a GUID, "{4D2B7A03-58C3-4E61-A0F2-3C9E15B7D804}", as the registry holds
// it: written in capitals, read in either case. The POSIX runtime's StringFromGUID2 and
// CLSIDFromString and the POSIX registration services share it.
#pragma once

#include <string>

#include "tovarra/wintypes.h"

namespace platform {

std::string GuidText(REFGUID guid);
// False when the text is not exactly the braced form.
bool ParseGuidText(const std::string& text, GUID* guid);

}  // namespace platform
