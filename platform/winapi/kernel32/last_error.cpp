// The calling thread's last error of the shared runtime, read with GetLastError as on Windows.
#include "tovarra/wintypes.h"

namespace {

thread_local DWORD t_lastError = 0;

}  // namespace

DWORD GetLastError(void) { return t_lastError; }

void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }
