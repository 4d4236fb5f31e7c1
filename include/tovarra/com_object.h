// A reference-counted COM object of one interface, for hosts' listener objects: it answers
// QueryInterface for IUnknown and the interface and counts with interlocked operations (the module
// calls listeners on its reader thread). By default it deletes itself when its last reference
// goes; an object its creator owns (one on the stack, a test's double that watches its count)
// only counts.
#pragma once

#include <atomic>
#include <utility>

#include "tovarra/com_ptr.h"

namespace tovarra {

enum class Lifetime {
    DeleteOnLastRelease,  // made with new (MakeComObject); the last Release deletes it
    OwnedByCreator,       // the creator destroys it; Release only counts
};

template <typename Interface, Lifetime lifetime = Lifetime::DeleteOnLastRelease>
class ComObject : public Interface {
public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        if (ppvObject == nullptr) return E_POINTER;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, InterfaceId<Interface>::Get())) {
            *ppvObject = nullptr;
            return E_NOINTERFACE;
        }
        *ppvObject = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return m_references.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = m_references.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (lifetime == Lifetime::DeleteOnLastRelease && left == 0) delete this;
        return left;
    }

    // The references held now (for hosts and tests that wait for the module to let go).
    ULONG References() const { return m_references.load(std::memory_order_acquire); }

    // The count starts at 1: the creator's reference.
    ComObject() = default;
    virtual ~ComObject() = default;

private:
    std::atomic<ULONG> m_references{1};
};

// A new object of type T (derived from ComObject), held by the pointer that is returned.
template <typename T, typename... Args>
ComPtr<T> MakeComObject(Args&&... args) {
    return ComPtr<T>::Adopt(new T(std::forward<Args>(args)...));
}

}  // namespace tovarra
