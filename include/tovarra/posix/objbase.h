// Object creation and the registry stand-in of the shared runtime, under the Windows names and
// signatures, so host code that creates receivers compiles unchanged on both platforms.
//
// The registry is kept in one text file in the .reg export format: TOVARRA_REGISTRY names it (an
// absolute path only: with a relative one every operation fails with ERROR_CANTOPEN), else
// $XDG_DATA_HOME/tovarra/registry.reg, else ~/.local/share/tovarra/registry.reg. The file is read
// at every operation and every change is saved atomically under an advisory lock, so several
// processes may use it at once. A file over 16 MiB is refused unread (ERROR_CANTREAD).
#pragma once

#include "tovarra/wintypes.h"

typedef unsigned char BYTE;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef OLECHAR* LPOLESTR;
typedef CLSID* LPCLSID;
typedef LONG LSTATUS;
typedef DWORD REGSAM;
typedef uintptr_t ULONG_PTR;
typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef void* LPVOID;
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME;

// ---------------------------------------------------------------------------------------------
// Registry

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))
#define HKEY_CURRENT_CONFIG ((HKEY)(ULONG_PTR)((LONG)0x80000005))

#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_INVALID_NAME 123L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_REGISTRY_CORRUPT 1015L
#define ERROR_KEY_DELETED 1018L

#define FACILITY_WIN32 7
// A function, as on Windows, so that any error value (LSTATUS, DWORD) may be given as it is.
constexpr HRESULT HRESULT_FROM_WIN32(unsigned long x) {
    return static_cast<HRESULT>(x) <= 0
               ? static_cast<HRESULT>(x)
               : static_cast<HRESULT>((x & 0x0000FFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7

#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

// Access rights are accepted and not enforced: the file belongs to the user.
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

TOVARRA_RUNTIME_API LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                                            REGSAM samDesired, void* lpSecurityAttributes, PHKEY phkResult,
                                            LPDWORD lpdwDisposition);
TOVARRA_RUNTIME_API LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                          PHKEY phkResult);
TOVARRA_RUNTIME_API LSTATUS RegCloseKey(HKEY hKey);
TOVARRA_RUNTIME_API LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                                           const BYTE* lpData, DWORD cbData);
TOVARRA_RUNTIME_API LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                             LPBYTE lpData, LPDWORD lpcbData);
TOVARRA_RUNTIME_API LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some).
TOVARRA_RUNTIME_API LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
// Deletes the subkey with everything below it; a null lpSubKey empties hKey itself.
TOVARRA_RUNTIME_API LSTATUS RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey);
TOVARRA_RUNTIME_API LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                                          LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
TOVARRA_RUNTIME_API LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                                          LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

// Groups the calling thread's registry operations until the matching end: the file is locked
// and read once, every operation of this thread works on that copy, and the end saves it once
// (only when commit is non-zero and something changed). Other processes wait for the lock, so a
// whole registration is seen complete or not at all. Calls may nest; the outermost end saves.
// A failing begin (a damaged file, for one) starts nothing.
TOVARRA_RUNTIME_API LSTATUS TovarraRegistryBeginUpdate();
TOVARRA_RUNTIME_API LSTATUS TovarraRegistryEndUpdate(BOOL commit);

// The registry file the next operation uses (after TOVARRA_REGISTRY and the XDG defaults).
// Copies at most size-1 bytes and a NUL; returns the full length.
TOVARRA_RUNTIME_API DWORD TovarraRegistryPath(char* buffer, DWORD size);

// Where and why the registry file last failed to read in this process ("line 4: unterminated
// quoted text"), for the host's own message; empty when it never failed. Copies as above.
TOVARRA_RUNTIME_API DWORD TovarraRegistryDamage(char* buffer, DWORD size);

// ---------------------------------------------------------------------------------------------
// COM runtime

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_MULTITHREADED 0x0

#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0)
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3)
#define CO_E_DLLNOTFOUND ((HRESULT)0x800401F8)
#define CO_E_ERRORINDLL ((HRESULT)0x800401F9)
#define REGDB_E_READREGDB ((HRESULT)0x80040150)
#define REGDB_E_WRITEREGDB ((HRESULT)0x80040151)
#define REGDB_E_KEYMISSING ((HRESULT)0x80040152)
#define REGDB_E_INVALIDVALUE ((HRESULT)0x80040153)
#define CO_E_CANTDETERMINECLASS ((HRESULT)0x80040155)

// Per thread; S_FALSE when the thread was already initialised. Every successful call is
// balanced by one CoUninitialize. When the last thread uninitialises, unused libraries unload.
TOVARRA_RUNTIME_API HRESULT CoInitialize(LPVOID pvReserved);
TOVARRA_RUNTIME_API HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
TOVARRA_RUNTIME_API void CoUninitialize();

// ProgID to class identifier, following CurVer to the current version when it names a
// registered ProgID. CO_E_CLASSSTRING when the ProgID is not registered.
TOVARRA_RUNTIME_API HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (or a registered ProgID) to a class identifier.
TOVARRA_RUNTIME_API HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
// Writes the braced form; returns the characters written including the NUL, 0 if cchMax is too small.
TOVARRA_RUNTIME_API int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// The class a class identifier is treated as (itself when there is no TreatAs): S_OK when
// redirected, S_FALSE when not.
TOVARRA_RUNTIME_API HRESULT CoGetTreatAsClass(REFCLSID clsidOld, LPCLSID pClsidNew);

// In-process servers only: follows TreatAs, loads the InprocServer32 library and asks its
// DllGetClassObject. REGDB_E_CLASSNOTREG when the class is not registered.
TOVARRA_RUNTIME_API HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid,
                                             LPVOID* ppv);
TOVARRA_RUNTIME_API HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                                             LPVOID* ppv);
// Unloads every loaded server library whose DllCanUnloadNow answers S_OK.
TOVARRA_RUNTIME_API void CoFreeUnusedLibraries();

// Loads the module and calls its DllRegisterServer (or DllUnregisterServer when unregister is
// non-zero), in the manner of regsvr32, as one grouped registry update: a registration that
// fails leaves the registry as it was, and concurrent registrations never interleave. A module
// that cannot be loaded or lacks the entry point gives an error HRESULT and a message on stderr.
TOVARRA_RUNTIME_API HRESULT TovarraRegisterServer(const char* modulePath, BOOL unregister);

// The loader's reason (dlerror's text) for the last server library the calling thread's
// CoGetClassObject, CoCreateInstance or TovarraRegisterServer could not load; empty when the
// last one loaded. Copies at most size-1 bytes and a NUL; returns the full length.
TOVARRA_RUNTIME_API DWORD TovarraLastLoadError(char* buffer, DWORD size);
// Names the program in the messages the runtime writes on stderr ("NAME: cannot load ...");
// "tovarra" until a program names itself (a null or empty name goes back to it).
TOVARRA_RUNTIME_API void TovarraSetProgramName(const char* name);
