// A listener object for AddCallback and AddRawCallback that hands each event to a function.
#pragma once

#include <atomic>
#include <functional>

#include "tovarra/tovarra.h"

namespace cli {

// The function runs on the driver's thread. Created with one reference, which the creator drops
// with Release.
class CallbackListener : public IReceiverCallback {
public:
    using Handler = std::function<HRESULT(ULONG first, ULONG second)>;
    static CallbackListener* Create(Handler handler);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE OnIRMessage(IReceiver* receiver, ULONG first, ULONG second) override;

    // Waits up to timeoutMs for the receiver to let go of every reference but the creator's.
    bool WaitUntilOnlyOwner(unsigned timeoutMs) const;

private:
    explicit CallbackListener(Handler handler) : m_handler(std::move(handler)) {}
    virtual ~CallbackListener() = default;

    std::atomic<ULONG> m_refs{1};
    Handler m_handler;
};

}  // namespace cli
