// The wait of a host's thread inside a call of ours: for one handle, dispatching the messages
// other threads send to this thread's windows meanwhile (SendMessage from a listener on the
// driver's thread), so neither thread waits for the other for ever.
#pragma once

#include <windows.h>

namespace platform {

// Returns when the handle is signalled.
void WaitDispatchingSentMessages(HANDLE handle);

}  // namespace platform
