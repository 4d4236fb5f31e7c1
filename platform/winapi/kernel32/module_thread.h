// A detached thread that keeps the library holding its code loaded until that code has returned.
// The runtime starts it and drops the library afterwards from its own code, so the library may be
// unloaded the moment its last work is done (as FreeLibraryAndExitThread does on Windows).
#pragma once

#include "tovarra/wintypes.h"

// entry runs on a new detached thread; the library containing `codeAddress` stays loaded until
// entry has returned. Returns 1 when the thread was started, 0 otherwise.
TOVARRA_RUNTIME_API int TovarraStartLibraryThread(unsigned (*entry)(void*), void* arg, const void* codeAddress);
