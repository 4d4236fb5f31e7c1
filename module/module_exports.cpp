// The module's exported entry points. Only these four leave the library; everything else is
// hidden, so the module's code never binds to a copy of itself elsewhere in the process.
#include "module/module_exports.h"

#include "module/com_server.h"
#include "platform/module_image.h"

namespace {

// Runs when the module is unloaded: the module's own reference on the class object goes.
struct UnloadHook {
    ~UnloadHook() { com_server::ServerShutdown(); }
} g_unloadHook;

}  // namespace

HRESULT STDMETHODCALLTYPE DllCanUnloadNow() { return com_server::ServerCanUnloadNow(); }

HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    return com_server::ServerGetClassObject(rclsid, riid, ppv);
}

HRESULT STDMETHODCALLTYPE DllRegisterServer() {
    try {
        return com_server::ServerRegister(platform::ModuleFilePath());
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT STDMETHODCALLTYPE DllUnregisterServer() {
    try {
        com_server::ServerUnregister(platform::ModuleFilePath());
    } catch (...) {}
    return S_OK;
}
