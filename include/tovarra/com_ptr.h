// A smart pointer for COM interfaces: it holds one counted reference and releases it when it
// goes, so a host never balances AddRef and Release by hand.
#pragma once

#include <cstddef>
#include <utility>

#include "tovarra/tovarra.h"

namespace tovarra {

// The identifier of each interface of this module, for ComPtr::As and ComObject.
template <typename Interface>
struct InterfaceId;
template <>
struct InterfaceId<IUnknown> {
    static const IID& Get() { return IID_IUnknown; }
};
template <>
struct InterfaceId<IClassFactory> {
    static const IID& Get() { return IID_IClassFactory; }
};
template <>
struct InterfaceId<IReceiver> {
    static const IID& Get() { return IID_IReceiver; }
};
template <>
struct InterfaceId<IReceiverCallback> {
    static const IID& Get() { return IID_IReceiverCallback; }
};

template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Shares the object: takes a reference of its own.
    explicit ComPtr(T* object) : m_object(object) {
        if (m_object != nullptr) m_object->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.m_object) {}
    ComPtr(ComPtr&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    ~ComPtr() { Reset(); }

    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }

    // Takes over a reference the caller already holds (a new object, an out-parameter's).
    static ComPtr Adopt(T* object) {
        ComPtr p;
        p.m_object = object;
        return p;
    }

    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

    // Releases what is held and hands out the place for an out-parameter to fill with a
    // reference of its own: CoCreateInstance(..., ptr.PutVoid()).
    T** Put() {
        Reset();
        return &m_object;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

    // Gives up the reference to the caller, who then releases it.
    T* Detach() {
        T* object = m_object;
        m_object = nullptr;
        return object;
    }
    void Reset() {
        T* object = Detach();
        if (object != nullptr) object->Release();
    }

    // Asks the object for another of its interfaces.
    template <typename U>
    HRESULT As(ComPtr<U>* other) const {
        if (m_object == nullptr) return E_POINTER;
        return m_object->QueryInterface(InterfaceId<U>::Get(), other->PutVoid());
    }

private:
    T* m_object = nullptr;
};

}  // namespace tovarra
