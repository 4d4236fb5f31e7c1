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

void CReceiver::LoadDriverSelection() {
    try {
        IRDriverIdent persisted;
        persisted.Load(kSection, kDriverKey);
        for (auto& driver : m_drivers) {
            if (driver->GetIdent().Equals(persisted)) {
                m_currentDriver = driver.get();
                return;
            }
        }
    } catch (...) {
        // Nothing usable was read: the first driver, as when nothing is persisted.
    }
    m_currentDriver = m_drivers.empty() ? nullptr : m_drivers.front().get();
}

void CReceiver::SaveDriverSelection() {
    if (m_currentDriver == nullptr) return;
    try {
        m_currentDriver->GetIdent().Save(kSection, kDriverKey);
    } catch (...) {
        // Not remembered, like any other failed save.
    }
}

HRESULT CReceiver::GetNumDrivers(ULONG* nDrivers) {
    if (nDrivers == nullptr) return E_POINTER;
    *nDrivers = static_cast<ULONG>(m_drivers.size());
    return S_OK;
}

HRESULT CReceiver::GetDriverInfo(ULONG driverId, BSTR* name) {
    if (name == nullptr) return E_POINTER;
    if (driverId >= m_drivers.size()) return E_INVALIDARG;
    try {
        return platform::NarrowToBstr(m_drivers[driverId]->GetName(), name);
    } catch (...) {
        *name = nullptr;
        return E_OUTOFMEMORY;
    }
}

HRESULT CReceiver::GetDriver(ULONG* currentDriver) {
    if (currentDriver == nullptr) return E_POINTER;
    if (m_currentDriver == nullptr) return E_INVALIDARG;
    // Display names tell the drivers apart; the last equal index is the answer.
    try {
        const std::string current = m_currentDriver->GetName();
        for (size_t i = 0; i < m_drivers.size(); ++i)
            if (m_drivers[i]->GetName() == current) *currentDriver = static_cast<ULONG>(i);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CReceiver::SetDriver(ULONG driverId) {
    if (driverId >= m_drivers.size()) return E_INVALIDARG;
    try {
        if (m_currentDriver != nullptr) m_currentDriver->Stop();
        m_currentDriver = m_drivers[driverId].get();
        m_currentDriver->Start(this);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    SaveDriverSelection();
    return S_OK;
}

HRESULT CReceiver::GetNumDriverOptions(ULONG* nOptions) {
    if (nOptions == nullptr) return E_POINTER;
    *nOptions = m_currentDriver == nullptr ? 0 : m_currentDriver->GetNumOptions();
    return S_OK;
}

HRESULT CReceiver::GetDriverOptionInfo(ULONG driverOptionId, BSTR* driverOptionName) {
    if (driverOptionName == nullptr) return E_POINTER;
    if (m_currentDriver == nullptr) return E_INVALIDARG;
    if (driverOptionId >= m_currentDriver->GetNumOptions()) return E_INVALIDARG;
    const char* text = m_currentDriver->GetOptionName(driverOptionId);
    try {
        return platform::NarrowToBstr(text != nullptr ? text : "", driverOptionName);
    } catch (...) {
        *driverOptionName = nullptr;
        return E_OUTOFMEMORY;
    }
}

HRESULT CReceiver::GetDriverOption(ULONG* driverOption) {
    if (driverOption == nullptr) return E_INVALIDARG;
    if (m_currentDriver == nullptr) return E_INVALIDARG;
    *driverOption = m_currentDriver->GetOption();
    return S_OK;
}

HRESULT CReceiver::SetDriverOption(ULONG driverOptionId) {
    if (m_currentDriver == nullptr) return E_INVALIDARG;
    if (driverOptionId >= m_currentDriver->GetNumOptions()) return E_INVALIDARG;
    try {
        m_currentDriver->SetOption(driverOptionId);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CReceiver::SupportsDriverOptions() {
    if (m_currentDriver == nullptr) return S_FALSE;
    return m_currentDriver->SupportsOptions() ? S_OK : S_FALSE;
}

HRESULT CReceiver::GetDriverStatus(BSTR* status) {
    if (status == nullptr) return E_POINTER;
    try {
        const std::string text = m_currentDriver == nullptr ? "No driver configured" : m_currentDriver->GetStatus();
        return platform::NarrowToBstr(text, status);
    } catch (...) {
        *status = nullptr;
        return E_OUTOFMEMORY;
    }
}

HRESULT CReceiver::RegisterDriverStatusCallback(ULONG* callback) {
    if (callback == nullptr) {
        ClearStatusCallbacks(m_drivers);
        return S_OK;
    }
    if (m_currentDriver != nullptr)
        m_currentDriver->SetStatusCallback(reinterpret_cast<DriverStatusCallback*>(callback));
    return S_OK;
}

HRESULT CReceiver::UnregisterDriverStatusCallback() {
    ClearStatusCallbacks(m_drivers);
    return S_OK;
}
