// The in-process server frame: the object map's one entry (Receiver), its cached class object,
// and the work behind the four exported entry points.
#pragma once

#include <cstddef>
#include <string>

#include "tovarra/tovarra.h"

namespace com_server {

// The category map of Receiver, in registration order: the categories it implements.
inline constexpr GUID kReceiverCategories[] = {CATID_HumanInteractionDevice, CATID_InfraredRemoteControlDevice};
inline constexpr size_t kReceiverCategoryCount = sizeof kReceiverCategories / sizeof kReceiverCategories[0];

// S_OK when no receiver, no unbalanced LockServer and no client of the class object remain.
HRESULT ServerCanUnloadNow();
// The cached class object's interface for CLSID_Receiver; CLASS_E_CLASSNOTAVAILABLE otherwise.
HRESULT ServerGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
// Runs the registration script, registers the implemented categories, then the type library,
// for the module at modulePath, as one registry update; stops at the first failure (traced when
// tracing is on), leaving the registry unchanged, and returns it.
HRESULT ServerRegister(const std::string& modulePath);
// Undoes all three, but leaves the category's TreatAs when it names another class than
// CLSID_Receiver (another product's, set since); failures are ignored.
HRESULT ServerUnregister(const std::string& modulePath);
// At unload: drops the module's reference on the cached class object.
void ServerShutdown();

}  // namespace com_server
