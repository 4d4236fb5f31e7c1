// The host's driver methods: listing, selection (persisted), options and status.
//
// Driver names and status texts are std::strings; a failed allocation while making one is
// answered as E_OUTOFMEMORY (with a null BSTR where one is handed out), never as an exception.
//
// The drivers and their changes are DriverChanges': a change that was accepted is what every
// reading answers from then on (the driver selected, its option, where a status listener goes),
// even while it waits to be carried out; the status text and InitOK tell of the driver that
// really runs. Once the receiver is closed the methods answer as for a receiver without drivers.
// No method waits for a listener another thread is calling, except the status listener's
// registration, which waits for a notification in progress (so none reaches a listener that was
// cleared) and the changes themselves, which wait for their turn and for the drivers' workers.
#include "platform/text.h"
#include "receiver/receiver.h"

namespace receiver {

HRESULT CReceiver::GetNumDrivers(ULONG* nDrivers) {
    if (nDrivers == nullptr) return E_POINTER;
    *nDrivers = static_cast<ULONG>(m_changes.Count());
    return S_OK;
}

HRESULT CReceiver::GetDriverInfo(ULONG driverId, BSTR* name) {
    if (name == nullptr) return E_POINTER;
    if (driverId >= m_changes.Count()) return E_INVALIDARG;
    try {
        return platform::NarrowToBstr(m_changes.Driver(driverId).GetName(), name);
    } catch (...) {
        *name = nullptr;
        return E_OUTOFMEMORY;
    }
}

HRESULT CReceiver::GetDriver(ULONG* currentDriver) {
    if (currentDriver == nullptr) return E_POINTER;
    drivers::IRDriver* const selected = m_changes.Selected().driver;
    if (selected == nullptr) return E_INVALIDARG;
    // Display names tell the drivers apart; the last equal index is the answer.
    try {
        const std::string name = selected->GetName();
        const size_t count = m_changes.Count();
        for (size_t i = 0; i < count; ++i)
            if (m_changes.Driver(i).GetName() == name) *currentDriver = static_cast<ULONG>(i);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CReceiver::SetDriver(ULONG driverId) {
    if (driverId >= m_changes.Count()) return E_INVALIDARG;
    return m_changes.Request(DriverChanges::Kind::Select, driverId);
}

HRESULT CReceiver::GetNumDriverOptions(ULONG* nOptions) {
    if (nOptions == nullptr) return E_POINTER;
    drivers::IRDriver* const selected = m_changes.Selected().driver;
    *nOptions = selected == nullptr ? 0 : selected->GetNumOptions();
    return S_OK;
}

HRESULT CReceiver::GetDriverOptionInfo(ULONG driverOptionId, BSTR* driverOptionName) {
    if (driverOptionName == nullptr) return E_POINTER;
    drivers::IRDriver* const selected = m_changes.Selected().driver;
    if (selected == nullptr) return E_INVALIDARG;
    if (driverOptionId >= selected->GetNumOptions()) return E_INVALIDARG;
    const char* text = selected->GetOptionName(driverOptionId);
    try {
        return platform::NarrowToBstr(text != nullptr ? text : "", driverOptionName);
    } catch (...) {
        *driverOptionName = nullptr;
        return E_OUTOFMEMORY;
    }
}

HRESULT CReceiver::GetDriverOption(ULONG* driverOption) {
    if (driverOption == nullptr) return E_INVALIDARG;
    const DriverChanges::Target selected = m_changes.Selected();
    if (selected.driver == nullptr) return E_INVALIDARG;
    *driverOption = selected.optionPending ? selected.option : selected.driver->GetOption();
    return S_OK;
}

HRESULT CReceiver::SetDriverOption(ULONG driverOptionId) {
    return m_changes.Request(DriverChanges::Kind::Option, driverOptionId);
}

HRESULT CReceiver::SupportsDriverOptions() {
    drivers::IRDriver* const selected = m_changes.Selected().driver;
    if (selected == nullptr) return S_FALSE;
    return selected->SupportsOptions() ? S_OK : S_FALSE;
}

HRESULT CReceiver::GetDriverStatus(BSTR* status) {
    if (status == nullptr) return E_POINTER;
    try {
        drivers::IRDriver* const current = m_changes.Current();
        const std::string text = current == nullptr ? "No driver configured" : current->GetStatus();
        return platform::NarrowToBstr(text, status);
    } catch (...) {
        *status = nullptr;
        return E_OUTOFMEMORY;
    }
}

HRESULT CReceiver::RegisterDriverStatusCallback(ULONG* callback) {
    if (callback == nullptr) return UnregisterDriverStatusCallback();
    // On the driver the accepted changes select: it is the one the host will hear from.
    if (drivers::IRDriver* const selected = m_changes.Selected().driver)
        selected->SetStatusCallback(reinterpret_cast<DriverStatusCallback*>(callback));
    return S_OK;
}

HRESULT CReceiver::UnregisterDriverStatusCallback() {
    if (!m_closed.load(std::memory_order_acquire)) m_changes.ClearStatusCallbacks();
    return S_OK;
}

}  // namespace receiver
