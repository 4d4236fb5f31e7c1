// The tool's listener objects: reference counting by hand, no exception into the module.
#include "tools/cli/callback_listener.h"

#include <chrono>
#include <thread>

namespace cli {

CallbackListener* CallbackListener::Create(Handler handler) { return new CallbackListener(std::move(handler)); }

HRESULT STDMETHODCALLTYPE CallbackListener::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IReceiverCallback) {
        *object = static_cast<IReceiverCallback*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CallbackListener::AddRef() { return ++m_refs; }

ULONG STDMETHODCALLTYPE CallbackListener::Release() {
    const ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
}

HRESULT STDMETHODCALLTYPE CallbackListener::OnIRMessage(IReceiver*, ULONG first, ULONG second) {
    try {
        return m_handler ? m_handler(first, second) : S_OK;
    } catch (...) {
        return E_FAIL;  // nothing escapes into the module
    }
}

bool CallbackListener::WaitUntilOnlyOwner(unsigned timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_refs.load() > 1) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace cli
