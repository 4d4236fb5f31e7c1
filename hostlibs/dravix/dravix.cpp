// Placeholder trace facility: tracing is off.
#include "hostlibs/dravix/dravix.h"

bool DX_IsTraceEnabled() { return false; }
void DX_TRACE(const char*, ...) {}
