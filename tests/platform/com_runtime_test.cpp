// End to end through the shared runtime: register the module into a temporary registry, create
// receivers as a host does, register again, unregister; and the runtime's own rules.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/com_test.h"
#include "tests/support/registry_helpers.h"
#include "tests/support/temp_registry.h"
#include "tools/common/version.h"
#include "tovarra/com_ptr.h"
#include "tovarra/host.h"
#include "tovarra/tovarra.h"

extern char** environ;

namespace {

using tovarra::ComPtr;

// Paths below HKEY_CLASSES_ROOT. The second uses the category's identifier as if it were a class;
// the TreatAs below it is what leads creation on to the receiver class of the first.
const std::string kReceiverKey = "CLSID\\{4D2B7A03-58C3-4E61-A0F2-3C9E15B7D804}";
const std::string kCategoryKey = "CLSID\\{B71C0E53-6A3F-4D09-9E84-27F5C1D3A6E0}";
const std::string kLibKey = "TypeLib\\{4D2B7A01-58C3-4E61-A0F2-3C9E15B7D804}";

// The result is compared with what registration recorded, so links and relative parts are resolved
// first. If realpath fails, the configured path is used as it stands, and free accepts the null
// pointer.
std::string ModuleFile() {
    char* full = realpath(TOVARRA_MODULE_PATH, nullptr);
    std::string path = full != nullptr ? full : TOVARRA_MODULE_PATH;
    free(full);
    return path;
}

// Works on its own copy, so the caller's list keeps its order. Duplicates stay in, so comparing
// two sorted lists still shows a key that is listed twice.
std::vector<std::string> Sorted(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    return keys;
}

// An empty name reads the key's default value. A value that cannot be read comes back as
// "<missing>", so that a failed comparison tells an absent value from an empty one.
std::string Hkcr(const std::string& path, const std::string& name = "") {
    std::string value;
    return ReadString(HKEY_CLASSES_ROOT, path, name, &value) ? value : "<missing>";
}

// The module loaded by the test itself, unloaded when it goes, also when an ASSERT ends the test
// early: a load left behind would keep the module in the process and spoil the later tests of
// unloading. Declared before the objects made through it, so that they go first.
struct Unload {
    // unique_ptr calls this only for a handle that is not null, so a failed dlopen never reaches
    // dlclose.
    void operator()(void* handle) const { dlclose(handle); }
};
using LoadedModule = std::unique_ptr<void, Unload>;

// RTLD_NOW makes an unresolved symbol fail here and not at some later call. RTLD_LOCAL keeps the
// module's symbols out of the lookups of other libraries, so the tests reach its entry points
// through dlsym on this handle.
LoadedModule LoadModule() { return LoadedModule(dlopen(ModuleFile().c_str(), RTLD_NOW | RTLD_LOCAL)); }

bool IsLoaded(const std::string& path) {
    // RTLD_NOLOAD returns a handle only when the library is already in the process. That handle
    // still counts as a reference, so it is closed at once; otherwise the question itself would
    // keep the module loaded.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

// Stderr captured from here on. Take() ends the capture; when an ASSERT ends the test first, the
// destructor does, since gtest allows only one capture at a time and the next test's would abort
// the program.
class StderrCapture {
public:
    StderrCapture() { ::testing::internal::CaptureStderr(); }
    ~StderrCapture() {
        if (!m_taken) ::testing::internal::GetCapturedStderr();
    }
    // Two copies would both try to end the one capture.
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::string Take() {
        // Set first, so that the destructor does not ask for the captured text a second time.
        m_taken = true;
        return ::testing::internal::GetCapturedStderr();
    }

private:
    bool m_taken = false;
};

class ComRuntime : public ComTest {};

// A working receiver: the driver list and the current driver's status answer.
void ExpectWorkingReceiver(IReceiver* receiver) {
    // A fatal failure returns from this helper only; the calling test goes on. It stands first
    // because the lines below call through the pointer.
    ASSERT_NE(nullptr, receiver);
    // The 99 makes sure that the 0 expected below was written by GetDriver and was not there from
    // the start.
    ULONG drivers = 0, current = 99;
    EXPECT_EQ(S_OK, receiver->GetNumDrivers(&drivers));
    EXPECT_GE(drivers, 1u);
    EXPECT_EQ(S_OK, receiver->GetDriver(&current));
    EXPECT_EQ(0u, current);  // the null driver: nothing is persisted in the fresh settings
    BSTR name = nullptr;
    EXPECT_EQ(S_OK, receiver->GetDriverInfo(0, &name));
    EXPECT_GT(SysStringLen(name), 0u);
    SysFreeString(name);
    BSTR status = nullptr;
    EXPECT_EQ(S_OK, receiver->GetDriverStatus(&status));
    EXPECT_GT(SysStringLen(status), 0u);
    SysFreeString(status);
    // S_FALSE is a success code, so SUCCEEDED would not tell it from S_OK. With the null driver
    // current, the exact value is what matters.
    EXPECT_EQ(S_FALSE, receiver->InitOK());
}

TEST_F(ComRuntime, RegisterCreateByEveryNameAndUnregister) {
    const std::string module = ModuleFile();
    // Starts as a non-null value, so finding null afterwards proves that the failed creation
    // cleared it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(CLSID_Receiver, nullptr, CLSCTX_INPROC_SERVER, IID_IReceiver, &out));
    EXPECT_EQ(nullptr, out);

    // The second argument chooses the direction: false registers, true unregisters.
    ASSERT_EQ(S_OK, tovarra::RegisterServer(module.c_str(), false));

    // What the script and the category and type-library registration wrote.
    EXPECT_EQ("Receiver Class", Hkcr("Tovarra.Receiver.1"));
    EXPECT_EQ("{4D2B7A03-58C3-4E61-A0F2-3C9E15B7D804}", Hkcr("Tovarra.Receiver.1\\CLSID"));
    EXPECT_EQ("Tovarra.Receiver.1", Hkcr("Tovarra.Receiver\\CurVer"));
    EXPECT_EQ("Tovarra.Receiver", Hkcr(kReceiverKey + "\\VersionIndependentProgID"));
    EXPECT_EQ(module, Hkcr(kReceiverKey + "\\InprocServer32"));
    EXPECT_EQ("Apartment", Hkcr(kReceiverKey + "\\InprocServer32", "ThreadingModel"));
    EXPECT_EQ("{4D2B7A01-58C3-4E61-A0F2-3C9E15B7D804}", Hkcr(kReceiverKey + "\\TypeLib"));
    EXPECT_EQ("{4D2B7A03-58C3-4E61-A0F2-3C9E15B7D804}", Hkcr(kCategoryKey + "\\TreatAs"));
    EXPECT_EQ("Parvex Infrared Remote Control Device",
              Hkcr("Component Categories\\{B71C0E53-6A3F-4D09-9E84-27F5C1D3A6E0}", "409"));
    // The whole list is compared, so a category too many fails as well as one missing. The extra
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(
        (std::vector<std::string>{"{B71C0E52-6A3F-4D09-9E84-27F5C1D3A6E0}", "{B71C0E53-6A3F-4D09-9E84-27F5C1D3A6E0}"}),
        SubkeyNames(HKEY_CLASSES_ROOT, kReceiverKey + "\\Implemented Categories"));
    EXPECT_EQ("Tovarra 1.0 Type Library", Hkcr(kLibKey + "\\1.0"));
    EXPECT_EQ(module, Hkcr(kLibKey + "\\1.0\\409\\win32"));
    EXPECT_EQ("0", Hkcr(kLibKey + "\\1.0\\FLAGS"));
    // The help directory is the module's folder with its slash kept: for /a/libtovarra.so, rfind
    // gives 2 and the first three characters, /a/, are taken.
    EXPECT_EQ(module.substr(0, module.rfind('/') + 1), Hkcr(kLibKey + "\\1.0\\HELPDIR"));
    EXPECT_EQ("IReceiver", Hkcr("Interface\\{4D2B7A02-58C3-4E61-A0F2-3C9E15B7D804}"));
    EXPECT_EQ("IReceiverCallback", Hkcr("Interface\\{9F0E3C41-2B7D-4A58-8C16-D5E2A04B7F93}"));
    EXPECT_EQ("{4D2B7A01-58C3-4E61-A0F2-3C9E15B7D804}",
              Hkcr("Interface\\{9F0E3C41-2B7D-4A58-8C16-D5E2A04B7F93}\\TypeLib"));

    // By both ProgIDs, by the class identifier and by the category through TreatAs.
    CLSID byProgId{}, byVersioned{};
    ASSERT_EQ(S_OK, CLSIDFromProgID(OLESTR("Tovarra.Receiver"), &byProgId));
    ASSERT_EQ(S_OK, CLSIDFromProgID(OLESTR("Tovarra.Receiver.1"), &byVersioned));
    EXPECT_EQ(CLSID_Receiver, byProgId);
    EXPECT_EQ(CLSID_Receiver, byVersioned);
    CLSID treated{};
    EXPECT_EQ(S_OK, CoGetTreatAsClass(CATID_InfraredRemoteControlDevice, &treated));
    EXPECT_EQ(CLSID_Receiver, treated);
    // The first three identifiers are equal by now. The last is the category, which has no server
    // of its own checked above and gets to the receiver through TreatAs.
    for (const CLSID& clsid : {byProgId, byVersioned, CLSID_Receiver, CATID_InfraredRemoteControlDevice}) {
        IReceiver* receiver = nullptr;
        ASSERT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IReceiver,
                                         reinterpret_cast<void**>(&receiver)));
        ExpectWorkingReceiver(receiver);
        // Release returns the remaining count. Zero shows that neither creation nor the calls in
        // the helper left a reference behind.
        EXPECT_EQ(0u, receiver->Release());
    }

    // Registering again rebuilds the ForceRemove keys: exactly one copy of every key.
    const auto keys = AllKeys(HKEY_CLASSES_ROOT);
    const std::string text = ReadFile(m_registry.Path());
    ASSERT_EQ(S_OK, tovarra::RegisterServer(module.c_str(), false));
    EXPECT_EQ(keys, AllKeys(HKEY_CLASSES_ROOT));
    // A set drops duplicates, so the sizes agree only when no key is listed twice.
    EXPECT_EQ(keys.size(), std::set<std::string>(keys.begin(), keys.end()).size());
    EXPECT_EQ(text, ReadFile(m_registry.Path()));

    // Unregistering keeps the NoRemove containers and removes every other key of the script.
    ASSERT_EQ(S_OK, tovarra::RegisterServer(module.c_str(), true));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "Component Categories"));
    for (const std::string& gone :
         {std::string("Tovarra.Receiver"), std::string("Tovarra.Receiver.1"), kReceiverKey, kCategoryKey,
          std::string("Component Categories\\{B71C0E52-6A3F-4D09-9E84-27F5C1D3A6E0}"),
          std::string("Component Categories\\{B71C0E53-6A3F-4D09-9E84-27F5C1D3A6E0}"), kLibKey,
          std::string("Interface\\{4D2B7A02-58C3-4E61-A0F2-3C9E15B7D804}")})
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, gone)) << gone;
    // The container itself stays, as checked above, but it must be empty: this test registered
    // nothing else below CLSID.
    EXPECT_TRUE(SubkeyNames(HKEY_CLASSES_ROOT, "CLSID").empty());
    // Both ways in must be closed, the class itself and the category that was redirected to it.
    // The pointer is made non-null again for each round, so that each failure has to clear it.
    for (const CLSID& clsid : {CLSID_Receiver, CATID_InfraredRemoteControlDevice}) {
        out = reinterpret_cast<void*>(1);
        EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IReceiver, &out));
        EXPECT_EQ(nullptr, out);
    }
    CLSID none{};
    EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromProgID(OLESTR("Tovarra.Receiver"), &none));
}

// Three things can keep the module in the process: a living object, a reference to its class
// object and a server lock. The test drops them one at a time and calls CoFreeUnusedLibraries
// after each, so each check that the module is still loaded rests on what remains.
TEST_F(ComRuntime, UnusedLibrariesUnloadOnlyWhenTheModuleSaysSo) {
    const std::string module = ModuleFile();
    ASSERT_EQ(S_OK, tovarra::RegisterServer(module.c_str(), false));
    ComPtr<IReceiver> receiver;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Receiver, nullptr, CLSCTX_INPROC_SERVER, IID_IReceiver, receiver.PutVoid()));
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK,
              CoGetClassObject(CLSID_Receiver, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.PutVoid()));

    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsLoaded(module));  // a receiver and a class-object client remain
    receiver.Reset();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsLoaded(module));  // the client still holds the class object
    // The lock is taken before the class object is released, so from the next line on it is the
    // only thing holding the module.
    ASSERT_EQ(S_OK, factory->LockServer(TRUE));
    factory.Reset();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsLoaded(module));  // locked
    // The module is still loaded, so the lock can be undone through a fresh class object.
    ASSERT_EQ(S_OK,
              CoGetClassObject(CLSID_Receiver, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.PutVoid()));
    // Undoes the lock taken through the earlier class object. That works only because the lock is
    // counted for the module and not for the object that took it.
    factory->LockServer(FALSE);
    factory.Reset();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsLoaded(module));

    // Loaded again on demand.
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Receiver, nullptr, CLSCTX_INPROC_SERVER, IID_IReceiver, receiver.PutVoid()));
    ExpectWorkingReceiver(receiver.Get());
}

TEST_F(ComRuntime, TheModuleExportsItsFourEntryPointsOnly) {
    LoadedModule handle = LoadModule();
    ASSERT_NE(nullptr, handle);
    // The entry points are called directly here, without the runtime between them, so the module's
    // own count of objects and its error codes can be seen.
    auto canUnload = reinterpret_cast<HRESULT (*)()>(dlsym(handle.get(), "DllCanUnloadNow"));
    auto getClassObject =
        reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(dlsym(handle.get(), "DllGetClassObject"));
    ASSERT_NE(nullptr, canUnload);
    ASSERT_NE(nullptr, getClassObject);
    EXPECT_NE(nullptr, dlsym(handle.get(), "DllRegisterServer"));
    EXPECT_NE(nullptr, dlsym(handle.get(), "DllUnregisterServer"));
    // This is the mangled C++ name of ModuleLockCount(). Neither it nor the CLSID constant may be
    // found, which shows that names used inside the module are not exported.
    EXPECT_EQ(nullptr, dlsym(handle.get(), "_Z15ModuleLockCountv"));
    EXPECT_EQ(nullptr, dlsym(handle.get(), "CLSID_Receiver"));

    // Nothing has been created through this handle yet, so the count starts at zero. The later
    // answers are measured against this one.
    EXPECT_EQ(S_OK, canUnload());
    EXPECT_EQ(E_POINTER, getClassObject(CLSID_Receiver, IID_IClassFactory, nullptr));
    void* out = reinterpret_cast<void*>(1);
    // An interface identifier stands in the place of the class, as a well-formed GUID that the
    // module does not serve. The output pointer must be cleared on this failure too.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClassObject(IID_IReceiver, IID_IClassFactory, &out));
    EXPECT_EQ(nullptr, out);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, getClassObject(CLSID_Receiver, IID_IClassFactory, factory.PutVoid()));
    // Holding the class object is enough to make the module answer no, even with no receiver
    // created.
    EXPECT_EQ(S_FALSE, canUnload());
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IReceiverCallback, &out));
    EXPECT_EQ(nullptr, out);
    factory.Reset();
    EXPECT_EQ(S_OK, canUnload());  // the failed query left no object behind
    ComPtr<IReceiver> receiver;
    ASSERT_EQ(S_OK, getClassObject(CLSID_Receiver, IID_IClassFactory, factory.PutVoid()));
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IReceiver, receiver.PutVoid()));
    // Released before the question, so the S_FALSE that follows is owed to the receiver alone.
    factory.Reset();
    EXPECT_EQ(S_FALSE, canUnload());
    receiver.Reset();
    EXPECT_EQ(S_OK, canUnload());
    // The interface pointers have been released by now. Releasing one after the module is unloaded
    // would call code that is no longer mapped.
    handle.reset();
}

TEST_F(ComRuntime, AModulePathWithAQuoteIsRecordedExactly) {
    // The apostrophe delimits strings in the registration script and the double quote does so in
    // the registry file. The path has to pass through both and come back unchanged.
    const std::string dir = m_registry.Dir().File("it's a \"dir\"");
    std::filesystem::create_directories(dir);
    const std::string copy = dir + "/libtovarra.so";
    CopyModule(ModuleFile(), copy);
    ASSERT_EQ(S_OK, tovarra::RegisterServer(copy.c_str(), false));
    EXPECT_EQ(copy, Hkcr(kReceiverKey + "\\InprocServer32"));
    EXPECT_EQ(dir + "/", Hkcr(kLibKey + "\\1.0\\HELPDIR"));
    ComPtr<IReceiver> receiver;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Receiver, nullptr, CLSCTX_INPROC_SERVER, IID_IReceiver, receiver.PutVoid()));
    ExpectWorkingReceiver(receiver.Get());
    // The receiver goes before its library is freed. With the copy unloaded here, the last check
    // of this test also catches an unregistration that leaves it loaded.
    receiver.Reset();
    CoFreeUnusedLibraries();
    EXPECT_EQ(S_OK, tovarra::RegisterServer(copy.c_str(), true));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kReceiverKey));
    EXPECT_FALSE(IsLoaded(copy));
}

// The file an object's code comes from: the library holding its first method.
std::string ImageOf(IUnknown* object) {
    // A COM object begins with a pointer to its table of methods. The cast reads that pointer, and
    // the address in entry 0, QueryInterface, is code that lies in the library which implements
    // the object.
    void* const* methods = *reinterpret_cast<void* const* const*>(object);
    Dl_info info{};
    // dladdr reports failure with 0. The empty string returned then cannot equal a real path, so
    // the caller's comparison fails.
    if (dladdr(methods[0], &info) == 0 || info.dli_fname == nullptr) return std::string();
    // The loader may know the file by another spelling of its path; resolving it makes the result
    // comparable.
    char* full = realpath(info.dli_fname, nullptr);
    std::string path = full != nullptr ? full : info.dli_fname;
    free(full);
    return path;
}

// A copy of the module that cannot be registered: the text `from` is found once in its file, and
// its first characters are overwritten with `to`.
struct UnfitCopy {
    // Becomes the last part of the test's name, so it must hold only letters and digits, without
    // spaces.
    const char* name;
    std::string from, to;
    HRESULT fails;  // what its registration answers
};

// Found by gtest through the argument's type. Without it a failure would show the raw bytes of the
// structure instead of the case's name.
void PrintTo(const UnfitCopy& copy, std::ostream* os) { *os << copy.name; }

class FailedRegistration : public ComRuntime, public ::testing::WithParamInterface<UnfitCopy> {};

// A copy registered from one folder, then one from another folder that fails: the registry is as
// it was, another product's TreatAs (installed since) included, and receivers still come from the
// registered copy.
TEST_P(FailedRegistration, LeavesTheRegistryAsItWasAndTheRegisteredCopyServing) {
    std::filesystem::create_directories(m_registry.Dir().File("registered"));
    std::filesystem::create_directories(m_registry.Dir().File("unfit"));
    const std::string registered = m_registry.Dir().File("registered/libtovarra.so");
    const std::string unfit = m_registry.Dir().File("unfit/libtovarra.so");
    CopyModule(ModuleFile(), registered);
    CopyModule(ModuleFile(), unfit);
    std::string image = ReadFile(unfit);
    // The text must occur exactly once. Were it missing, the copy would stay fit to register; were
    // there a second place, the test could damage the wrong one.
    const size_t at = image.find(GetParam().from);
    ASSERT_NE(std::string::npos, at);
    ASSERT_EQ(std::string::npos, image.find(GetParam().from, at + 1));
    // As many characters are replaced as are put in, so the file keeps its length and the offsets
    // inside it stay valid. In the second case a single byte changes: the opening brace of the
    // key's name becomes the control character.
    WriteFile(unfit, image.replace(at, GetParam().to.size(), GetParam().to));

    ASSERT_EQ(S_OK, tovarra::RegisterServer(registered.c_str(), false));
    // Registration writes this same value. A failed run that has got that far must put the foreign
    // identifier back; merely deleting the keys of the script would lose it.
    ASSERT_EQ(ERROR_SUCCESS,
              WriteString(HKEY_CLASSES_ROOT, kCategoryKey + "\\TreatAs", "", "{00000000-0000-0000-0000-0000000000A1}"));
    const std::string before = ReadFile(m_registry.Path());
    // The registered copy and the unfit one share their class identifiers, so this attempt works
    // on the very keys that the first registration wrote.
    EXPECT_EQ(GetParam().fails, tovarra::RegisterServer(unfit.c_str(), false));
    EXPECT_EQ(before, ReadFile(m_registry.Path()));
    ComPtr<IReceiver> receiver;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Receiver, nullptr, CLSCTX_INPROC_SERVER, IID_IReceiver, receiver.PutVoid()));
    // Creation succeeding is not enough, as both copies hold the same class; the address of the
    // code tells which file serves it.
    EXPECT_EQ(registered, ImageOf(receiver.Get()));
}

// The search text of the second case runs on into the value below the key, because the identifier
// alone also belongs to other keys of the registration and the test insists on a single match. The
// lambda names each test after its case.
INSTANTIATE_TEST_SUITE_P(Copies, FailedRegistration,
                         ::testing::Values(
                             // Fails before anything is written: the interface description names no library.
                             UnfitCopy{"TypeLibraryDamaged", "library TOVARRALib", "librarx TOVARRALib", E_UNEXPECTED},
                             // Fails once the script has written all the rest: a control character in its last key.
                             UnfitCopy{"ScriptFailingAtItsLastKey",
                                       "{B71C0E53-6A3F-4D09-9E84-27F5C1D3A6E0}\n\t\t{\n\t\t\tval 409 = s 'Parvex I",
                                       "\x01", HRESULT_FROM_WIN32(ERROR_INVALID_NAME)}),
                         [](const ::testing::TestParamInfo<UnfitCopy>& info) { return std::string(info.param.name); });

// The runtime's own registration call is examined here, not reached as a host would.
TEST_F(ComRuntime, ADamagedRegistryFailsRegistrationAndIsLeftAlone) {
    // The value's closing quote is missing, so the file cannot be read as a whole. The key before
    // it is well formed, which gives a careless rewrite something to lose.
    const std::string damaged =
        "Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\Thing]\n@=\"unterminated\n";
    WriteFile(m_registry.Path(), damaged);
    // Held in an object because an ASSERT further down may leave the test while the capture is
    // still running.
    StderrCapture captured;
    // The last argument is FALSE to register and TRUE to unregister. Both have to read the
    // registry first, so both report the damage.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_REGISTRY_CORRUPT), TovarraRegisterServer(ModuleFile().c_str(), FALSE));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_REGISTRY_CORRUPT), TovarraRegisterServer(ModuleFile().c_str(), TRUE));
    // The module's own entry points: registration fails, unregistration reports success always.
    LoadedModule handle = LoadModule();
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_REGISTRY_CORRUPT),
              reinterpret_cast<HRESULT (*)()>(dlsym(handle.get(), "DllRegisterServer"))());
    EXPECT_EQ(S_OK, reinterpret_cast<HRESULT (*)()>(dlsym(handle.get(), "DllUnregisterServer"))());
    handle.reset();
    void* out = nullptr;
    // Creation reports the corruption too. Answering that the class is not registered would hide
    // the real cause from the host.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_REGISTRY_CORRUPT),
              CoCreateInstance(CLSID_Receiver, nullptr, CLSCTX_INPROC_SERVER, IID_IReceiver, &out));
    const std::string message = captured.Take();
    EXPECT_NE(std::string::npos, message.find(m_registry.Path() + ", line 4")) << message;
    EXPECT_EQ(damaged, ReadFile(m_registry.Path()));
}

// The runtime's own registration call is examined here, not reached as a host would.
TEST_F(ComRuntime, AModuleThatCannotBeLoadedIsAnError) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND),
              TovarraRegisterServer(m_registry.Dir().File("missing.so").c_str(), FALSE));
    const std::string message = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, message.find("missing.so")) << message;
    EXPECT_EQ(E_INVALIDARG, TovarraRegisterServer(nullptr, FALSE));

    // A registered server library that is not there.
    ASSERT_EQ(ERROR_SUCCESS,
              WriteString(HKEY_CLASSES_ROOT, kReceiverKey + "\\InprocServer32", "", m_registry.Dir().File("gone.so")));
    void* out = nullptr;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND),
              CoCreateInstance(CLSID_Receiver, nullptr, CLSCTX_INPROC_SERVER, IID_IReceiver, &out));
    // The class has only an in-process entry. Asked for a local server, the runtime finds nothing
    // registered for that context and answers so, not with the missing file.
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_Receiver, nullptr, CLSCTX_LOCAL_SERVER, IID_IReceiver, &out));
}

// Registration always records an absolute path. A relative one would be loaded from the host's
// working directory, a bare name through the library search path: whatever library happens to
// be found there would run in the host. Each of these names would load the module from the
// working directory or the search path; none is loaded.
TEST_F(ComRuntime, AServerPathThatIsNotAbsoluteIsNeverLoaded) {
    const std::filesystem::path work = m_registry.Dir().Path();
    std::filesystem::create_directory(work / "sub");
    // The links make the names below lead to a real module from the working directory. Without
    // them the loads would fail anyway, and the test would prove nothing about the path rule.
    std::filesystem::create_symlink(ModuleFile(), work / "sub" / "libtovarra.so");
    std::filesystem::create_symlink(ModuleFile(), work / "libtovarra.so");
    // The member's initialiser runs before the constructor's body, so the old directory is stored
    // before the change. The destructor goes back to it, also when an ASSERT leaves the test
    // early.
    struct WorkingDirectory {
        explicit WorkingDirectory(const std::filesystem::path& dir) { std::filesystem::current_path(dir); }
        ~WorkingDirectory() { std::filesystem::current_path(before); }
        std::filesystem::path before = std::filesystem::current_path();
    };
    // Held in an optional so that the old directory can be restored in the middle of the test,
    // before the absolute path is tried.
    std::optional<WorkingDirectory> inWork(std::in_place, work);
    for (const std::string path : {"sub/libtovarra.so", "./libtovarra.so", "libtovarra.so", "sub/../libtovarra.so"}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CLASSES_ROOT, kReceiverKey + "\\InprocServer32", "", path));
        ::testing::internal::CaptureStderr();
        // The variable's own address serves as a handy non-null value. It is set again before the
        // second call, so each of the two calls has to clear the pointer itself.
        void* out = &out;
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND),
                  CoCreateInstance(CLSID_Receiver, nullptr, CLSCTX_INPROC_SERVER, IID_IReceiver, &out));
        EXPECT_EQ(nullptr, out);
        out = &out;
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND),
                  CoGetClassObject(CLSID_Receiver, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &out));
        EXPECT_EQ(nullptr, out);
        const std::string message = ::testing::internal::GetCapturedStderr();
        // The error code is the same as for a missing file, so only the message shows that the
        // path was refused for its form.
        EXPECT_NE(std::string::npos, message.find("not an absolute path")) << message;
        EXPECT_NE(std::string::npos, message.find(path)) << message;
    }
    inWork.reset();

    // The same library by its absolute path is created as ever.
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CLASSES_ROOT, kReceiverKey + "\\InprocServer32", "", ModuleFile()));
    ComPtr<IReceiver> receiver;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Receiver, nullptr, CLSCTX_INPROC_SERVER, IID_IReceiver, receiver.PutVoid()));
    ExpectWorkingReceiver(receiver.Get());
}

TEST_F(ComRuntime, ProgIdsFollowCurVerAndTreatAsCyclesAreRefused) {
    // App.Doc has a class of its own, ending in A1, and a CurVer that leads to App.Doc.2, whose
    // class ends in A2. Getting A2 below shows that the current version is preferred to the key's
    // own class.
    ASSERT_EQ(ERROR_SUCCESS,
              WriteString(HKEY_CLASSES_ROOT, "App.Doc\\CLSID", "", "{00000000-0000-0000-0000-0000000000A1}"));
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CLASSES_ROOT, "App.Doc\\CurVer", "", "App.Doc.2"));
    ASSERT_EQ(ERROR_SUCCESS,
              WriteString(HKEY_CLASSES_ROOT, "App.Doc.2\\CLSID", "", "{00000000-0000-0000-0000-0000000000a2}"));
    ASSERT_EQ(ERROR_SUCCESS,
              WriteString(HKEY_CLASSES_ROOT, "App.Stale\\CLSID", "", "{00000000-0000-0000-0000-0000000000A3}"));
    // No key App.Stale.9 is written, so following this CurVer leads nowhere and the key's own
    // class, ending in A3, is the answer.
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CLASSES_ROOT, "App.Stale\\CurVer", "", "App.Stale.9"));
    CLSID clsid{};
    ASSERT_EQ(S_OK, CLSIDFromProgID(OLESTR("App.Doc"), &clsid));
    // Data4[7] is the last byte of the identifier, the only one in which the test's classes
    // differ.
    EXPECT_EQ(0xA2, clsid.Data4[7]);
    // The name is written in lower case here and in mixed case in the registry: the lookup ignores
    // case.
    ASSERT_EQ(S_OK, CLSIDFromProgID(OLESTR("app.stale"), &clsid));  // a CurVer naming nothing is passed over
    EXPECT_EQ(0xA3, clsid.Data4[7]);
    EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromProgID(OLESTR("App.None"), &clsid));
    EXPECT_EQ(E_INVALIDARG, CLSIDFromProgID(nullptr, &clsid));

    // A1 is to be treated as A2, and A2 as A1 again. Creation has to notice the circle and answer
    // that the class is not registered; following each step without a limit would never return.
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-0000000000A1}\\TreatAs",
                                         "", "{00000000-0000-0000-0000-0000000000A2}"));
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-0000000000A2}\\TreatAs",
                                         "", "{00000000-0000-0000-0000-0000000000A1}"));
    ASSERT_EQ(S_OK, CLSIDFromProgID(OLESTR("App.Doc"), &clsid));
    void* out = nullptr;
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out));
}

TEST(ComRuntimeText, GuidStringsRoundTrip) {
    // The text takes 38 characters: 32 digits, four hyphens and two braces. With the terminator
    // that makes 39, so a buffer of 38 is refused with 0 and one of 39 is just enough.
    OLECHAR text[39];
    EXPECT_EQ(0, StringFromGUID2(CLSID_Receiver, text, 38));
    ASSERT_EQ(39, StringFromGUID2(CLSID_Receiver, text, 39));
    EXPECT_EQ(std::basic_string<OLECHAR>(OLESTR("{4D2B7A03-58C3-4E61-A0F2-3C9E15B7D804}")),
              std::basic_string<OLECHAR>(text));
    CLSID back{};
    // Lower-case digits are accepted on the way in, although the text given out above is in upper
    // case.
    ASSERT_EQ(S_OK, CLSIDFromString(OLESTR("{4d2b7a03-58c3-4e61-a0f2-3c9e15b7d804}"), &back));
    EXPECT_EQ(CLSID_Receiver, back);
    // In order: one digit too few, one digit too many, a plus sign in place of a hyphen, and a
    // letter that is no hexadecimal digit.
    for (const OLECHAR* bad :
         {OLESTR("{4D2B7A03-58C3-4E61-A0F2-3C9E15B7D80}"), OLESTR("{4D2B7A03-58C3-4E61-A0F2-3C9E15B7D8045}"),
          OLESTR("{4D2B7A03+58C3-4E61-A0F2-3C9E15B7D804}"), OLESTR("{4D2B7A03-58C3-4E61-A0F2-3C9E15B7D80G}")})
        EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromString(bad, &back));
}

TEST(ComRuntimeApartment, CreationNeedsAnInitialisedThread) {
    // Initialisation belongs to a thread, so a new one is certain to start without it, whatever
    // the thread running the tests has done.
    std::thread([] {
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(CO_E_NOTINITIALIZED,
                  CoCreateInstance(CLSID_Receiver, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out));
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(S_OK, CoInitialize(nullptr));
        // S_FALSE says that the thread was initialised already, but the call still counts and
        // needs a CoUninitialize of its own.
        EXPECT_EQ(S_FALSE, CoInitialize(nullptr));
        CoUninitialize();
        CoUninitialize();
        CoUninitialize();  // one too many is harmless
        // The thread is back where it began: the two initialisations have been undone, and the
        // extra call has not upset the count.
        EXPECT_EQ(CO_E_NOTINITIALIZED,
                  CoCreateInstance(CLSID_Receiver, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out));
    }).join();
}

TEST_F(ComRuntime, ThreadsCallingDllRegisterServerAtOnceLeaveOneWholeRegistration) {
    const std::string module = ModuleFile();
    ASSERT_EQ(S_OK, tovarra::RegisterServer(module.c_str(), false));
    // What one undisturbed registration leaves is the measure for the concurrent ones. It is
    // removed again so that the threads start without the module's keys.
    const auto expected = Sorted(AllKeys(HKEY_CLASSES_ROOT));
    ASSERT_EQ(S_OK, tovarra::RegisterServer(module.c_str(), true));

    LoadedModule handle = LoadModule();
    ASSERT_NE(nullptr, handle);
    auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(handle.get(), "DllRegisterServer"));
    ASSERT_NE(nullptr, registerServer);
    std::vector<std::thread> threads;
    // Filled with a failure, so a slot that no thread wrote could not pass for success. Each
    // thread writes only its own element, and the vector is not resized meanwhile, so no lock is
    // needed.
    std::vector<HRESULT> results(4, E_FAIL);
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&results, t, registerServer] {
            HRESULT hr = S_OK;
            // Stops at the first failure and keeps its code. With four threads and five rounds
            // each, up to 20 registrations compete.
            for (int i = 0; i < 5 && SUCCEEDED(hr); ++i) hr = registerServer();
            results[t] = hr;
        });
    // The threads run code inside the module, so they must have ended before the handle is closed.
    // Joining also makes their results visible to this thread.
    for (auto& thread : threads) thread.join();
    handle.reset();
    for (HRESULT hr : results) EXPECT_EQ(S_OK, hr);
    // Sorted, so that the order of the keys does not matter, while a lost, doubled or left-over
    // key still fails.
    EXPECT_EQ(expected, Sorted(AllKeys(HKEY_CLASSES_ROOT)));
}

// Runs the registration tool; returns its exit status and what it wrote (stdout, then stderr).
int RunTool(const std::vector<std::string>& args, std::string* output) {
    ChildProcess tool;
    if (!tool.Start(TOVARRA_REGSVR_PATH, args)) return -1;
    const int status = tool.Wait(60000);
    *output = tool.Output() + tool.Errors();
    return status;
}

TEST_F(ComRuntime, TheRegistrationToolSaysWhatItDid) {
    const std::string module = ModuleFile();
    std::string output;
    EXPECT_EQ(0, RunTool({module}, &output));
    EXPECT_NE(std::string::npos, output.find("DllRegisterServer in " + module + " succeeded")) << output;
    // The tool also names the registry file it worked on, here the temporary one of this test.
    EXPECT_NE(std::string::npos, output.find(m_registry.Path())) << output;
    EXPECT_EQ(module, Hkcr(kReceiverKey + "\\InprocServer32"));
    // The output holds stdout and stderr together, so the empty text below means silence on both.
    EXPECT_EQ(0, RunTool({"/s", module}, &output));
    EXPECT_EQ("", output);
    // Switches may begin with a dash as well as with a slash.
    EXPECT_EQ(0, RunTool({"-u", module}, &output));
    EXPECT_NE(std::string::npos, output.find("DllUnregisterServer in " + module + " succeeded")) << output;
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kReceiverKey));

    EXPECT_EQ(1, RunTool({m_registry.Dir().File("none.so")}, &output));
    EXPECT_NE(std::string::npos, output.find("cannot load")) << output;
    // 0x8007007E is the HRESULT made from ERROR_MOD_NOT_FOUND: 126 is 0x7E, below the Win32 prefix
    // 0x8007.
    EXPECT_NE(std::string::npos, output.find("failed with 0x8007007E")) << output;
    // Status 2 stands for a wrong command line and 1 for a module that could not be handled, so a
    // calling script can tell them apart.
    EXPECT_EQ(2, RunTool({}, &output));
    EXPECT_NE(std::string::npos, output.find("usage: tovarra-regsvr")) << output;
    EXPECT_EQ(2, RunTool({"/x", module}, &output));
}

TEST_F(ComRuntime, TheRegistrationToolsCommandLine) {
    const std::string module = ModuleFile();
    const std::string missing = m_registry.Dir().File("none.so");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // what stdout begins with
        std::string err;  // what stderr holds; every line of it names the program
    };
    // The wrong option and the second module come after a good module in two of the cases. The
    // command line therefore has to be read to its end before anything is registered.
    const Case cases[] = {
        {{"--help"}, 0, "usage: tovarra-regsvr [/u] [/s] MODULE\n", ""},
        {{"/?"}, 0, "usage: tovarra-regsvr", ""},
        {{"--version"}, 0, "tovarra-regsvr " TOVARRA_VERSION "\n", ""},
        {{"--frobnicate", module}, 2, "", "tovarra-regsvr: unknown option '--frobnicate'"},
        {{module, "-x"}, 2, "", "tovarra-regsvr: unknown option '-x'"},
        {{module, module}, 2, "", "tovarra-regsvr: one module at a time"},
        {{missing}, 1, "", "tovarra-regsvr: cannot load " + missing},
        {{"/u", missing}, 1, "", "tovarra-regsvr: DllUnregisterServer in " + missing + " failed with 0x8007007E"},
    };
    for (const Case& c : cases) {
        ChildProcess tool;
        ASSERT_TRUE(tool.Start(TOVARRA_REGSVR_PATH, c.args));
        EXPECT_EQ(c.status, tool.Wait(60000)) << c.args[0];
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // test of the beginning. An empty expectation matches whatever stdout holds.
        EXPECT_EQ(0u, tool.Output().rfind(c.out, 0)) << c.args[0] << ": " << tool.Output();
        const std::string& err = tool.Errors();
        // An empty text is found in any other, so the search below would accept unexpected errors.
        // Comparing the emptiness first rules that out.
        EXPECT_EQ(c.err.empty(), err.empty()) << c.args[0] << ": " << err;
        EXPECT_NE(std::string::npos, err.find(c.err)) << c.args[0] << ": " << err;
        std::istringstream lines(err);
        for (std::string line; std::getline(lines, line);) {
            // Two beginnings are allowed: the program's name, or the hint that tells the user what
            // to try.
            const bool named = line.rfind("tovarra-regsvr: ", 0) == 0 || line.rfind("Try 'tovarra-regsvr", 0) == 0;
            EXPECT_TRUE(named) << line;
        }
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kReceiverKey)) << c.args[0] << ": nothing was registered";
    }
}

TEST_F(ComRuntime, TwoProcessesRegisteringAtOnceLeaveOneWholeRegistration) {
    const std::string module = ModuleFile();
    ASSERT_EQ(S_OK, tovarra::RegisterServer(module.c_str(), false));
    const auto expected = Sorted(AllKeys(HKEY_CLASSES_ROOT));
    ASSERT_EQ(S_OK, tovarra::RegisterServer(module.c_str(), true));
    // A value in another root that has nothing to do with the module. It must survive while two
    // processes change the same registry at once.
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, "Software\\Unrelated", "", "kept"));
    for (int round = 0; round < 3; ++round) {
        // Both are started before either is waited for, so that their work can overlap. The first
        // round begins without the module's keys, the later ones register over those already
        // there.
        ChildProcess a, b;
        ASSERT_TRUE(a.Start(TOVARRA_REGSVR_PATH, {"/s", module}));
        ASSERT_TRUE(b.Start(TOVARRA_REGSVR_PATH, {"/s", module}));
        EXPECT_EQ(0, a.Wait(60000));
        EXPECT_EQ(0, b.Wait(60000));
        // Checked after both have ended in every round, so a key lost or doubled by one overlap is
        // not hidden by the next registration.
        EXPECT_EQ(expected, Sorted(AllKeys(HKEY_CLASSES_ROOT)));
    }
    std::string kept;
    EXPECT_TRUE(ReadString(HKEY_CURRENT_USER, "Software\\Unrelated", "", &kept));
    ComPtr<IReceiver> receiver;
    // The registration was written by other processes. Creating a receiver here shows that this
    // process's runtime reads it from the shared registry and that it is complete enough to use.
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Receiver, nullptr, CLSCTX_INPROC_SERVER, IID_IReceiver, receiver.PutVoid()));
    ExpectWorkingReceiver(receiver.Get());
}

}  // namespace
