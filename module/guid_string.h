// Braced text of a GUID, "{4D2B7A03-58C3-4E61-A0F2-3C9E15B7D804}", as registry entries hold it.
#pragma once

#include <string>

#include "tovarra/wintypes.h"

std::string GuidString(REFGUID guid);
// Reads the braced form (either case); false when it is not one.
bool ParseGuidString(const std::string& text, GUID* guid);
