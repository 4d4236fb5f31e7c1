// The module lock count: live receivers, unbalanced LockServer calls and class-object clients.
// It lives beside the receiver, the lowest of the module's COM objects, so that the receiver and
// the module's class object above it count in the same place.
#pragma once

#include "tovarra/wintypes.h"

namespace receiver {

void ModuleLock();
void ModuleUnlock();
LONG ModuleLockCount();

}  // namespace receiver
