// The module's registration on Windows as an installer makes it: regsvr32, a program of its own,
// registers copies of the DLL in the system registry, and receivers are then created through the
// system's COM. Under Wine that is the prefix's registry, which every test program shares: these
// tests run one at a time (CMake's lock) and leave nothing of theirs registered.
#include <windows.h>

#include <gtest/gtest.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "platform/win32/wide_names.h"
#include "tests/support/temp_env.h"
#include "tovarra/tovarra.h"

namespace {

const std::wstring kClassKey = L"CLSID\\{4D2B7A03-58C3-4E61-A0F2-3C9E15B7D804}";
const std::wstring kMissing = L"<missing>";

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
        CoFreeUnusedLibrariesEx(0, 0);
        CoUninitialize();
    }

    // A folder of the test's own (made once) with a copy of the module and the host suite's
    // DLLs it imports; the copy's path.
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

}  // namespace
