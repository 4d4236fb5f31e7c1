// Implemented component categories of a class, as the component-category manager records them.
#pragma once

#include <cstddef>

#include "tovarra/wintypes.h"

HRESULT RegisterClassImplCategories(REFCLSID rclsid, size_t count, const GUID* categories);
HRESULT UnRegisterClassImplCategories(REFCLSID rclsid, size_t count, const GUID* categories);
