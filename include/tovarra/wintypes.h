// Windows-shaped types, result codes and the BSTR functions that cross the COM boundary.
// On Win32 they come from the system headers; elsewhere from the shared runtime library.
#pragma once

#ifdef _WIN32
// windows.h first: the others build on it.
#include <windows.h>

#include <objbase.h>
#include <oleauto.h>
#define TOVARRA_RUNTIME_API
#else

#include <cstddef>
#include <cstdint>

#define TOVARRA_RUNTIME_API extern "C" __attribute__((visibility("default")))
#define STDMETHODCALLTYPE
#define STDAPI extern "C" HRESULT

typedef int32_t HRESULT;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef uint32_t DWORD;
typedef int BOOL;
typedef char16_t OLECHAR;
typedef OLECHAR* BSTR;
typedef const OLECHAR* LPCOLESTR;
// A literal of OLECHARs, as Windows spells it: OLESTR("Tovarra.Receiver").
#define OLESTR(str) u##str
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool IsEqualGUID(REFGUID a, REFGUID b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
#define E_FAIL ((HRESULT)0x80004005)
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#define E_ACCESSDENIED ((HRESULT)0x80070005)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// COM interfaces are abstract classes with their methods in declaration order and no virtual destructor.
struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

struct IClassFactory : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};

// BSTR: UTF-16 code units preceded by a 4-byte length in bytes and followed by a NUL.
// A null BSTR reads as empty. Allocated and freed by the shared runtime, so a host frees
// what the module allocates.
TOVARRA_RUNTIME_API BSTR SysAllocString(const OLECHAR* psz);
TOVARRA_RUNTIME_API BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
TOVARRA_RUNTIME_API UINT SysStringLen(BSTR pbstr);
TOVARRA_RUNTIME_API void SysFreeString(BSTR bstrString);

// The calling thread's last error, as Windows keeps it: a call of the runtime that fails and says
// so (PostMessageA) sets it; one that succeeds leaves it as it was.
TOVARRA_RUNTIME_API DWORD GetLastError(void);
TOVARRA_RUNTIME_API void SetLastError(DWORD dwErrCode);

#include "tovarra/posix/winuser.h"

#include "tovarra/posix/objbase.h"

#endif
