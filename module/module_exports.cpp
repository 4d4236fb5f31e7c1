// Placeholder for the module's exported entry points.
#include "module/module_lock.h"
