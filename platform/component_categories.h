// The component-category manager: the categories a class implements.
#pragma once

#include <cstddef>

#include "platform/registry_update.h"
#include "tovarra/wintypes.h"

namespace platform {

HRESULT RegisterClassImplCategories(REFCLSID rclsid, size_t count, const GUID* categories);
HRESULT UnRegisterClassImplCategories(REFCLSID rclsid, size_t count, const GUID* categories);

// The key that records the class's implemented categories ("Implemented Categories" below
// HKEY_CLASSES_ROOT\CLSID\{class}), for an update that must be able to put it back.
ChangedKey ImplementedCategoriesKey(REFCLSID rclsid);

}  // namespace platform
