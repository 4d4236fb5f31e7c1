// The component-category manager: the categories a class implements.
#pragma once

#include <cstddef>

#include "tovarra/wintypes.h"

namespace platform {

HRESULT RegisterClassImplCategories(REFCLSID rclsid, size_t count, const GUID* categories);
HRESULT UnRegisterClassImplCategories(REFCLSID rclsid, size_t count, const GUID* categories);

}  // namespace platform
