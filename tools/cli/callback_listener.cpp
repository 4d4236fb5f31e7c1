// The tool's listener objects.
#include "tools/cli/callback_listener.h"

#include <chrono>
#include <thread>

namespace cli {

// Wraps a function as a counted COM listener and lets its creator wait until the other references
// are gone.
tovarra::ComPtr<CallbackListener> CallbackListener::Create(Handler handler) {
    return tovarra::MakeComObject<CallbackListener>(std::move(handler));
}

HRESULT STDMETHODCALLTYPE CallbackListener::OnIRMessage(IReceiver*, ULONG first, ULONG second) {
    try {
        return m_handler ? m_handler(first, second) : S_OK;
    } catch (...) {
        return E_FAIL;  // nothing escapes into the module
    }
}

// Polls every 5 ms. The count includes the creator's own reference, so 1 is the goal; a timeout of
// 0 still tests it once.
bool CallbackListener::WaitUntilOnlyOwner(unsigned timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (References() > 1) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace cli
