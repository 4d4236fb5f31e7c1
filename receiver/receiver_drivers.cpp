// The host's driver methods: listing, selection (persisted), options and status.
//
// Driver names and status texts are std::strings; a failed allocation while making one is
// answered as E_OUTOFMEMORY (with a null BSTR where one is handed out), never as an exception.
#include "platform/text.h"
#include "receiver/receiver.h"

namespace {
constexpr const char* kSection = "Remote Control";
constexpr const char* kDriverKey = "Input Driver";

// A listener stays with the driver it was registered on, so clearing must reach every driver:
// a host that switched drivers and then frees its listener is never called on it again.
void ClearStatusCallbacks(DriverList& drivers) {
    for (auto& driver : drivers) driver->SetStatusCallback(nullptr);
}
}  // namespace

IRDriver* CReceiver::CurrentDriver() const {
    return TearingDown() ? nullptr : m_currentDriver.load(std::memory_order_acquire);
}

size_t CReceiver::DriverCount() const { return TearingDown() ? 0 : m_drivers.size(); }

void CReceiver::LoadDriverSelection() {
    try {
        IRDriverIdent persisted;
        persisted.Load(kSection, kDriverKey);
        for (auto& driver : m_drivers) {
            if (driver->GetIdent().Equals(persisted)) {
                m_currentDriver.store(driver.get(), std::memory_order_release);
                return;
            }
        }
    } catch (...) {
        // Nothing usable was read: the first driver, as when nothing is persisted.
    }
    m_currentDriver.store(m_drivers.empty() ? nullptr : m_drivers.front().get(), std::memory_order_release);
}

void CReceiver::SaveDriverSelection() {
    IRDriver* const current = m_currentDriver.load(std::memory_order_acquire);
    if (current == nullptr) return;
    try {
        current->GetIdent().Save(kSection, kDriverKey);
    } catch (...) {
        // Not remembered, like any other failed save.
    }
}

HRESULT CReceiver::GetNumDrivers(ULONG* nDrivers) {
    if (nDrivers == nullptr) return E_POINTER;
    *nDrivers = static_cast<ULONG>(DriverCount());
    return S_OK;
}

HRESULT CReceiver::GetDriverInfo(ULONG driverId, BSTR* name) {
    if (name == nullptr) return E_POINTER;
    if (driverId >= DriverCount()) return E_INVALIDARG;
    try {
        return platform::NarrowToBstr(m_drivers[driverId]->GetName(), name);
    } catch (...) {
        *name = nullptr;
        return E_OUTOFMEMORY;
    }
}

HRESULT CReceiver::GetDriver(ULONG* currentDriver) {
    if (currentDriver == nullptr) return E_POINTER;
    IRDriver* const current = CurrentDriver();
    if (current == nullptr) return E_INVALIDARG;
    // Display names tell the drivers apart; the last equal index is the answer.
    try {
        const std::string name = current->GetName();
        for (size_t i = 0; i < m_drivers.size(); ++i)
            if (m_drivers[i]->GetName() == name) *currentDriver = static_cast<ULONG>(i);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CReceiver::SetDriver(ULONG driverId) {
    if (driverId >= DriverCount()) return E_INVALIDARG;
    try {
        if (IRDriver* const current = m_currentDriver.load(std::memory_order_acquire)) current->Stop();
        IRDriver* const next = m_drivers[driverId].get();
        m_currentDriver.store(next, std::memory_order_release);
        next->Start(this);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    SaveDriverSelection();
    return S_OK;
}

HRESULT CReceiver::GetNumDriverOptions(ULONG* nOptions) {
    if (nOptions == nullptr) return E_POINTER;
    IRDriver* const current = CurrentDriver();
    *nOptions = current == nullptr ? 0 : current->GetNumOptions();
    return S_OK;
}

HRESULT CReceiver::GetDriverOptionInfo(ULONG driverOptionId, BSTR* driverOptionName) {
    if (driverOptionName == nullptr) return E_POINTER;
    IRDriver* const current = CurrentDriver();
    if (current == nullptr) return E_INVALIDARG;
    if (driverOptionId >= current->GetNumOptions()) return E_INVALIDARG;
    const char* text = current->GetOptionName(driverOptionId);
    try {
        return platform::NarrowToBstr(text != nullptr ? text : "", driverOptionName);
    } catch (...) {
        *driverOptionName = nullptr;
        return E_OUTOFMEMORY;
    }
}

HRESULT CReceiver::GetDriverOption(ULONG* driverOption) {
    if (driverOption == nullptr) return E_INVALIDARG;
    IRDriver* const current = CurrentDriver();
    if (current == nullptr) return E_INVALIDARG;
    *driverOption = current->GetOption();
    return S_OK;
}

HRESULT CReceiver::SetDriverOption(ULONG driverOptionId) {
    IRDriver* const current = CurrentDriver();
    if (current == nullptr) return E_INVALIDARG;
    if (driverOptionId >= current->GetNumOptions()) return E_INVALIDARG;
    try {
        current->SetOption(driverOptionId);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CReceiver::SupportsDriverOptions() {
    IRDriver* const current = CurrentDriver();
    if (current == nullptr) return S_FALSE;
    return current->SupportsOptions() ? S_OK : S_FALSE;
}

HRESULT CReceiver::GetDriverStatus(BSTR* status) {
    if (status == nullptr) return E_POINTER;
    try {
        IRDriver* const current = CurrentDriver();
        const std::string text = current == nullptr ? "No driver configured" : current->GetStatus();
        return platform::NarrowToBstr(text, status);
    } catch (...) {
        *status = nullptr;
        return E_OUTOFMEMORY;
    }
}

HRESULT CReceiver::RegisterDriverStatusCallback(ULONG* callback) {
    if (callback == nullptr) return UnregisterDriverStatusCallback();
    if (IRDriver* const current = CurrentDriver())
        current->SetStatusCallback(reinterpret_cast<DriverStatusCallback*>(callback));
    return S_OK;
}

HRESULT CReceiver::UnregisterDriverStatusCallback() {
    if (!TearingDown()) ClearStatusCallbacks(m_drivers);
    return S_OK;
}
