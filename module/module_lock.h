// The module lock count: live receivers, unbalanced LockServer calls and class-object clients.
#pragma once

#include "tovarra/wintypes.h"

void ModuleLock();
void ModuleUnlock();
LONG ModuleLockCount();
