// A listener object for AddCallback and AddRawCallback that hands each event to a function.
#pragma once

#include <functional>

#include "tovarra/com_object.h"

namespace cli {

// The function runs on the driver's thread; nothing it throws reaches the module.
class CallbackListener final : public tovarra::ComObject<IReceiverCallback> {
public:
    using Handler = std::function<HRESULT(ULONG first, ULONG second)>;
    static tovarra::ComPtr<CallbackListener> Create(Handler handler);

    HRESULT STDMETHODCALLTYPE OnIRMessage(IReceiver* receiver, ULONG first, ULONG second) override;

    // Waits up to timeoutMs for the receiver to let go of every reference but the creator's.
    bool WaitUntilOnlyOwner(unsigned timeoutMs) const;

private:
    explicit CallbackListener(Handler handler) : m_handler(std::move(handler)) {}
    ~CallbackListener() override = default;
    template <typename T, typename... Args>
    friend tovarra::ComPtr<T> tovarra::MakeComObject(Args&&... args);

    Handler m_handler;
};

}  // namespace cli
