// The module's four exported entry points, by name.
#pragma once

#include "tovarra/wintypes.h"

#ifdef _WIN32
// Gives the entry points C linkage, so no C++ mangling alters their names; elsewhere than Windows,
// default visibility also keeps them exported.
#define TOVARRA_EXPORT extern "C"
#else
#define TOVARRA_EXPORT extern "C" __attribute__((visibility("default")))
#endif

TOVARRA_EXPORT HRESULT STDMETHODCALLTYPE DllCanUnloadNow();
TOVARRA_EXPORT HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
TOVARRA_EXPORT HRESULT STDMETHODCALLTYPE DllRegisterServer();
TOVARRA_EXPORT HRESULT STDMETHODCALLTYPE DllUnregisterServer();
