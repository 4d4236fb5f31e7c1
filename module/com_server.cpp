// The server frame: the cached class object (created once under the module's critical section,
// re-checked after entering it) and registration in three steps.
#include "module/com_server.h"

#include <atomic>
#include <new>

#include "hostlibs/dravix/dravix.h"
#include "module/class_factory.h"
#include "module/registrar.h"
#include "module/resource.h"
#include "platform/component_categories.h"
#include "platform/module_image.h"
#include "platform/mutex.h"
#include "platform/registry_update.h"
#include "platform/resources.h"
#include "platform/type_library.h"
#include "receiver/module_lock.h"
#include "tovarra/tovarra.h"

namespace {

// The category map of Receiver, in registration order.
const GUID kReceiverCategories[] = {CATID_HumanInteractionDevice, CATID_InfraredRemoteControlDevice};

std::atomic<CReceiverClassFactory*> g_classObject{nullptr};

// An object, not a leaked allocation: the module may be unloaded and loaded again.
platform::RecursiveMutex& ClassObjectLock() {
    static platform::RecursiveMutex lock;
    return lock;
}

// What went wrong in a registration, for whoever traces the module: an in-process server never
// writes into its host's terminal.
void TraceFailure(const std::string& what) {
    if (DX_IsTraceEnabled()) DX_TRACE("DllRegisterServer: %s\n", what.c_str());
}

HRESULT RunScript(const std::string& modulePath, bool registering) {
    std::string script;
    if (!platform::LoadResourceData(RT_REGISTRY_NAME, IDR_RECEIVER, &script)) {
        if (registering) TraceFailure("the module has no registration script");
        return E_UNEXPECTED;
    }
    Registrar registrar;
    // The server is recorded by its short path where there is one: plain characters, which a
    // host reading the value as ANSI text gets right whatever the folders are called.
    registrar.AddReplacement("MODULE", DoubleQuotes(platform::ModuleRegistrationPath(modulePath)));
    std::string error;
    const HRESULT hr = registering ? registrar.Register(script, &error) : registrar.Unregister(script, &error);
    if (FAILED(hr) && registering) TraceFailure("registration script, " + error);
    return hr;
}

}  // namespace

HRESULT ServerCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

HRESULT ServerGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, CLSID_Receiver)) return CLASS_E_CLASSNOTAVAILABLE;
    CReceiverClassFactory* factory = g_classObject.load(std::memory_order_acquire);
    if (factory == nullptr) {
        platform::LockGuard guard(ClassObjectLock());
        factory = g_classObject.load(std::memory_order_acquire);
        if (factory == nullptr) {
            factory = new (std::nothrow) CReceiverClassFactory();
            if (factory == nullptr) return E_OUTOFMEMORY;
            g_classObject.store(factory, std::memory_order_release);
        }
    }
    return factory->QueryInterface(riid, ppv);
}

HRESULT ServerRegister(const std::string& modulePath) {
    if (modulePath.empty()) return E_UNEXPECTED;
    // All three steps as one update: another registration never sees (or breaks into) half of
    // this one, and a failed registration leaves the registry as it was.
    platform::RegistryUpdate update;
    HRESULT hr = RunScript(modulePath, true);
    if (FAILED(hr)) return hr;
    hr = platform::RegisterClassImplCategories(CLSID_Receiver, 2, kReceiverCategories);
    if (FAILED(hr)) return hr;
    std::string error;
    hr = platform::RegisterModuleTypeLib(modulePath, &error);
    if (FAILED(hr)) {
        if (!error.empty()) TraceFailure(error);
        return hr;
    }
    return update.Commit() ? S_OK : HRESULT_FROM_WIN32(ERROR_CANTWRITE);
}

HRESULT ServerUnregister(const std::string& modulePath) {
    platform::RegistryUpdate update;
    RunScript(modulePath, false);
    platform::UnRegisterClassImplCategories(CLSID_Receiver, 2, kReceiverCategories);
    platform::UnRegisterModuleTypeLib(modulePath);
    update.Commit();
    return S_OK;
}

void ServerShutdown() {
    CReceiverClassFactory* factory = g_classObject.exchange(nullptr, std::memory_order_acq_rel);
    if (factory != nullptr) factory->Release();
}
