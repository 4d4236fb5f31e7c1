// The module's registration on Windows as an installer makes it: regsvr32, a program of its own,
// registers copies of the DLL in the system registry, and receivers are then created through the
// system's COM. Under Wine that is the prefix's registry, which every test program shares: these
// tests run one at a time (CMake's lock) and leave nothing of theirs registered.
#include <windows.h>

#include <gtest/gtest.h>
#include <objbase.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/win32/wide_names.h"
#include "tests/support/temp_env.h"
#include "tovarra/tovarra.h"

namespace {

const std::wstring kClassKey = L"CLSID\\{4D2B7A03-58C3-4E61-A0F2-3C9E15B7D804}";
const std::wstring kCategoryKey = L"CLSID\\{B71C0E53-6A3F-4D09-9E84-27F5C1D3A6E0}";
// Another product's receiver class, which the category may be treated as.
const std::wstring kOtherClass = L"{00000000-0000-0000-0000-0000000000A1}";
const std::wstring kMissing = L"<missing>";

// The keys below HKEY_CLASSES_ROOT that registration writes, each with its subtree.
const wchar_t* const kRegistrationKeys[] = {L"Tovarra.Receiver",
                                            L"Tovarra.Receiver.1",
                                            L"CLSID\\{4D2B7A03-58C3-4E61-A0F2-3C9E15B7D804}",
                                            L"CLSID\\{B71C0E53-6A3F-4D09-9E84-27F5C1D3A6E0}",
                                            L"Component Categories\\{B71C0E52-6A3F-4D09-9E84-27F5C1D3A6E0}",
                                            L"Component Categories\\{B71C0E53-6A3F-4D09-9E84-27F5C1D3A6E0}",
                                            L"TypeLib\\{4D2B7A01-58C3-4E61-A0F2-3C9E15B7D804}",
                                            L"Interface\\{4D2B7A02-58C3-4E61-A0F2-3C9E15B7D804}",
                                            L"Interface\\{9F0E3C41-2B7D-4A58-8C16-D5E2A04B7F93}"};

// The folder of this program, where the build puts tovarra.dll and the DLLs it imports.
std::wstring BuildFolder() {
    wchar_t path[MAX_PATH * 4] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    const std::wstring program(path, length);
    return program.substr(0, program.find_last_of(L"\\/") + 1);
}

std::wstring ShortPath(const std::wstring& path) {
    wchar_t buffer[MAX_PATH * 4] = {};
    const DWORD length = GetShortPathNameW(path.c_str(), buffer, MAX_PATH * 4);
    return length > 0 && length < MAX_PATH * 4 ? std::wstring(buffer, length) : std::wstring();
}

std::wstring LongPath(const std::wstring& path) {
    wchar_t buffer[MAX_PATH * 4] = {};
    const DWORD length = GetLongPathNameW(path.c_str(), buffer, MAX_PATH * 4);
    return length > 0 && length < MAX_PATH * 4 ? std::wstring(buffer, length) : path;
}

// Text of the value `name` (null: the default value) of HKEY_CLASSES_ROOT\path, read wide.
std::wstring ClassesText(const std::wstring& path, const wchar_t* name = nullptr) {
    wchar_t data[2048] = {};
    DWORD size = sizeof data - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
        return kMissing;
    return data;
}

LSTATUS SetClassesText(const std::wstring& path, const std::wstring& text) {
    HKEY key = nullptr;
    LSTATUS status =
        RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return status;
    status = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return status;
}

// Every key and value of HKEY_CLASSES_ROOT\path and below, one line each ("key",
// "key|name=text" for text, "key|name=TYPE:bytes in hex" for the rest), as the wide functions
// read them.
void Dump(const std::wstring& path, std::vector<std::wstring>* lines) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    lines->push_back(path);
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256, type = 0;
        BYTE data[4096];
        DWORD size = sizeof data;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        std::wstring line = path + L"|" + std::wstring(name, nameLength) + L"=";
        if (type == REG_SZ) {
            line.append(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t));
        } else {
            line += std::to_wstring(type) + L":";
            for (DWORD b = 0; b < size; ++b) {
                wchar_t hex[4];
                std::swprintf(hex, 4, L"%02X", data[b]);
                line += hex;
            }
        }
        lines->push_back(line);
    }
    std::vector<std::wstring> subkeys;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        subkeys.emplace_back(name, length);
    }
    RegCloseKey(key);
    for (const auto& subkey : subkeys) Dump(path + L"\\" + subkey, lines);
}

// What the registry holds of the registration's keys.
std::vector<std::wstring> Registration() {
    std::vector<std::wstring> lines;
    for (const wchar_t* key : kRegistrationKeys) Dump(key, &lines);
    return lines;
}

// A resource of the module's file (in English, as the build makes them), as it is there.
std::string ResourceOf(const std::wstring& module, const wchar_t* type, WORD id) {
    const HMODULE image = LoadLibraryExW(module.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (image == nullptr) return std::string();
    std::string data;
    if (const HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(id), type)) {
        if (const HGLOBAL loaded = LoadResource(image, found))
            data.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(image, found));
    }
    FreeLibrary(image);
    return data;
}

// Replaces that resource in the module's file, with the system's own resource updating.
bool ReplaceResource(const std::wstring& module, const wchar_t* type, WORD id, const std::string& data) {
    const HANDLE update = BeginUpdateResourceW(module.c_str(), FALSE);
    if (update == nullptr) return false;
    const bool replaced =
        UpdateResourceW(update, type, MAKEINTRESOURCEW(id), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                        const_cast<char*>(data.data()), static_cast<DWORD>(data.size()));
    return EndUpdateResourceW(update, !replaced) && replaced;
}

// Runs regsvr32 /s (with /u: unregistering) on the module and waits for it; its exit status, 0
// when it succeeded.
DWORD Regsvr32(const std::wstring& module, bool unregister = false) {
    std::wstring command = L"regsvr32.exe /s " + std::wstring(unregister ? L"/u " : L"") + L"\"" + module + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return static_cast<DWORD>(-1);
    DWORD status = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return status;
}

// The file an object's code comes from: the image that holds its first method.
std::wstring ImageOf(IUnknown* object) {
    void* const* methods = *reinterpret_cast<void* const* const*>(object);
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(methods[0], &info, sizeof info) == 0) return std::wstring();
    wchar_t path[MAX_PATH * 4] = {};
    const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(info.AllocationBase), path, MAX_PATH * 4);
    return LongPath(std::wstring(path, length));
}

class Regsvr32Test : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }

    void TearDown() override {
        for (const auto& module : m_registered) Regsvr32(module, true);
        // The other product's treatment of the category, where a test put it.
        if (ClassesText(kCategoryKey + L"\\TreatAs") == kOtherClass)
            RegDeleteTreeW(HKEY_CLASSES_ROOT, kCategoryKey.c_str());
        CoFreeUnusedLibrariesEx(0, 0);
        CoUninitialize();
    }

    // A folder of the test's own with a copy of the module and the host suite's DLLs it
    // imports; the copy's path.
    std::wstring CopyModule(const std::string& folderName) {
        std::wstring folder = platform::WideName(m_dir.File(folderName));
        for (auto& c : folder)
            if (c == L'/') c = L'\\';
        CreateDirectoryW(folder.c_str(), nullptr);
        for (const wchar_t* name : {L"tovarra.dll", L"gorvik.dll", L"dravix.dll"})
            EXPECT_TRUE(CopyFileW((BuildFolder() + name).c_str(), (folder + L"\\" + name).c_str(), FALSE)) << name;
        return folder + L"\\tovarra.dll";
    }

    // regsvr32 of the module, which the test unregisters at its end.
    DWORD Register(const std::wstring& module) {
        m_registered.push_back(module);
        return Regsvr32(module);
    }

    // The file the receiver that CLSID_Receiver creates comes from; empty when none is created.
    std::wstring CreatedFrom() {
        IReceiver* receiver = nullptr;
        if (FAILED(CoCreateInstance(CLSID_Receiver, nullptr, CLSCTX_INPROC_SERVER, IID_IReceiver,
                                    reinterpret_cast<void**>(&receiver))))
            return std::wstring();
        const std::wstring image = ImageOf(receiver);
        receiver->Release();
        CoFreeUnusedLibrariesEx(0, 0);
        return image;
    }

    TempDir m_dir;
    std::vector<std::wstring> m_registered;
};

// A folder named with a quote (the registration script doubles it) and outside the ANSI code
// page: the server is recorded by its short path, and receivers come from the copy there.
TEST_F(Regsvr32Test, TheServerIsRecordedByItsShortPathAndCreatedFromThere) {
    const std::wstring module = CopyModule("O'Brien \xD0\x9F\xD1\x83\xD0\xBB\xD1\x8C\xD1\x82");
    ASSERT_EQ(0u, Register(module));
    const std::wstring shortPath = ShortPath(module);
    ASSERT_FALSE(shortPath.empty());
    EXPECT_NE(module, shortPath);  // the folder's name is no short name itself
    EXPECT_EQ(shortPath, ClassesText(kClassKey + L"\\InprocServer32"));
    EXPECT_EQ(L"Apartment", ClassesText(kClassKey + L"\\InprocServer32", L"ThreadingModel"));
    EXPECT_EQ(LongPath(module), CreatedFrom());
}

// Another product's receiver, installed since, treated as the category's class: unregistering
// the module removes all of its own and leaves the other product's TreatAs.
TEST_F(Regsvr32Test, UnregistrationLeavesAnotherProductsTreatAs) {
    const std::wstring module = CopyModule("registered");
    ASSERT_EQ(0u, Register(module));
    ASSERT_EQ(ERROR_SUCCESS, SetClassesText(kCategoryKey + L"\\TreatAs", kOtherClass));
    ASSERT_EQ(0u, Regsvr32(module, true));
    EXPECT_EQ(kOtherClass, ClassesText(kCategoryKey + L"\\TreatAs"));
    EXPECT_EQ(kMissing, ClassesText(kClassKey));
    EXPECT_EQ(kMissing, ClassesText(L"Tovarra.Receiver"));
}

// A copy of the module whose registration fails, and how it is made from a working one.
struct UnfitCopy {
    const char* name;
    std::function<bool(const std::wstring& module)> damage;
};

void PrintTo(const UnfitCopy& copy, std::ostream* os) { *os << copy.name; }

class FailedRegistration : public Regsvr32Test, public ::testing::WithParamInterface<UnfitCopy> {};

// A copy registered from one folder, then one from another folder whose registration fails: the
// registration's keys are as they were, another product's TreatAs (installed since) included,
// and receivers still come from the registered copy.
TEST_P(FailedRegistration, LeavesTheRegistrationAsItWasAndTheRegisteredCopyServing) {
    const std::wstring registered = CopyModule("registered");
    const std::wstring unfit = CopyModule("unfit");
    ASSERT_TRUE(GetParam().damage(unfit));
    ASSERT_EQ(0u, Register(registered));
    ASSERT_EQ(ERROR_SUCCESS, SetClassesText(kCategoryKey + L"\\TreatAs", kOtherClass));
    const std::vector<std::wstring> before = Registration();
    EXPECT_NE(0u, Register(unfit));
    EXPECT_EQ(before, Registration());
    EXPECT_EQ(LongPath(registered), CreatedFrom());
}

INSTANTIATE_TEST_SUITE_P(Copies, FailedRegistration,
                         ::testing::Values(
                             // Fails before anything is written: the type library does not load.
                             UnfitCopy{"TypeLibraryDamaged",
                                       [](const std::wstring& module) {
                                           return ReplaceResource(module, L"TYPELIB", 1, "not a type library");
                                       }},
                             // Fails once the script has written all the rest: its last value has a name longer than
                             // the registry takes (16383 characters), on a key of its own that was not there before.
                             UnfitCopy{"ScriptFailingAtItsLastValue",
                                       [](const std::wstring& module) {
                                           const std::string script = ResourceOf(module, L"REGISTRY", 101);
                                           return !script.empty() &&
                                                  ReplaceResource(
                                                      module, L"REGISTRY", 101,
                                                      script + "\r\nHKCR\r\n{\r\n\t'Unfit Copy'\r\n\t{\r\n\t\tval '" +
                                                          std::string(20000, 'v') + "' = s 'x'\r\n\t}\r\n}\r\n");
                                       }}),
                         [](const ::testing::TestParamInfo<UnfitCopy>& info) { return std::string(info.param.name); });

}  // namespace
