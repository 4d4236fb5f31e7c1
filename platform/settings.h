// The host's settings store and trace facility, as the module imports them.
#pragma once

#include "hostlibs/dravix/dravix.h"
#include "hostlibs/gorvik/gorvik.h"
