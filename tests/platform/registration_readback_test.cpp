// The module's registration read back whole: after DllRegisterServer every key and value of the
// classes root is compared against one table of what the registration script, the category
// registration and the type-library registration write. Stale entries planted under ForceRemove
// keys go on re-registration, foreign entries under the NoRemove containers survive
// unregistration, and the version-independent ProgID finds the class through its own CLSID value.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/com_test.h"
#include "tests/support/registry_helpers.h"
#include "tests/support/temp_registry.h"
#include "tovarra/com_ptr.h"
#include "tovarra/host.h"
#include "tovarra/tovarra.h"

namespace {

const std::string kClass = "{4D2B7A03-58C3-4E61-A0F2-3C9E15B7D804}";
const std::string kLibrary = "{4D2B7A01-58C3-4E61-A0F2-3C9E15B7D804}";
const std::string kHumanInteraction = "{B71C0E52-6A3F-4D09-9E84-27F5C1D3A6E0}";
const std::string kInfraredRemote = "{B71C0E53-6A3F-4D09-9E84-27F5C1D3A6E0}";
const std::string kReceiverInterface = "{4D2B7A02-58C3-4E61-A0F2-3C9E15B7D804}";
const std::string kCallbackInterface = "{9F0E3C41-2B7D-4A58-8C16-D5E2A04B7F93}";
const std::string kClassKey = "CLSID\\" + kClass;

std::string ModuleFile() {
    char* full = realpath(TOVARRA_MODULE_PATH, nullptr);
    std::string path = full != nullptr ? full : TOVARRA_MODULE_PATH;
    free(full);
    return path;
}

// One line per key that has no values, and one line per value: `key`, or `key|name=data` ("@"
// names the default value; a value that is not text shows its type instead of its data).
std::string Line(const std::string& key) { return key; }
std::string Line(const std::string& key, const std::string& name, const std::string& data) {
    return key + "|" + (name.empty() ? "@" : name) + "=" + data;
}

void DumpKey(HKEY root, const std::string& path, std::vector<std::string>* out) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key)) << path;
    bool anyValue = false;
    for (DWORD i = 0;; ++i) {
        char name[512];
        DWORD nameSize = sizeof name, type = 0;
        BYTE data[2048];
        DWORD dataSize = sizeof data;
        if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
        anyValue = true;
        std::string text;
        if (type == REG_SZ) {
            text.assign(reinterpret_cast<const char*>(data), dataSize);
            if (!text.empty() && text.back() == '\0') text.pop_back();
        } else {
            text = "<type " + std::to_string(type) + ">";
        }
        out->push_back(Line(path, std::string(name, nameSize), text));
    }
    RegCloseKey(key);
    if (!anyValue) out->push_back(Line(path));
}

// Every key and value below the classes root, sorted.
std::vector<std::string> Dump() {
    std::vector<std::string> lines;
    for (const auto& path : AllKeys(HKEY_CLASSES_ROOT)) DumpKey(HKEY_CLASSES_ROOT, path, &lines);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// What a registration of the module at `module` leaves in an empty registry.
std::vector<std::string> Registered(const std::string& module) {
    const std::string libraryKey = "TypeLib\\" + kLibrary;
    return Sorted({
        // The two ProgIDs.
        Line("Tovarra.Receiver.1", "", "Receiver Class"),
        Line("Tovarra.Receiver.1\\CLSID", "", kClass),
        Line("Tovarra.Receiver", "", "Receiver Class"),
        Line("Tovarra.Receiver\\CLSID", "", kClass),
        Line("Tovarra.Receiver\\CurVer", "", "Tovarra.Receiver.1"),
        // The class.
        Line("CLSID"),
        Line(kClassKey, "", "Receiver Class"),
        Line(kClassKey + "\\ProgID", "", "Tovarra.Receiver.1"),
        Line(kClassKey + "\\VersionIndependentProgID", "", "Tovarra.Receiver"),
        Line(kClassKey + "\\InprocServer32", "", module),
        Line(kClassKey + "\\InprocServer32", "ThreadingModel", "Apartment"),
        Line(kClassKey + "\\TypeLib", "", kLibrary),
        Line(kClassKey + "\\Implemented Categories"),
        Line(kClassKey + "\\Implemented Categories\\" + kHumanInteraction),
        Line(kClassKey + "\\Implemented Categories\\" + kInfraredRemote),
        // The infrared remote-control category's class identifier, treated as the class.
        Line("CLSID\\" + kInfraredRemote),
        Line("CLSID\\" + kInfraredRemote + "\\TreatAs", "", kClass),
        // The categories and their English texts.
        Line("Component Categories"),
        Line("Component Categories\\" + kHumanInteraction, "409", "Parvex Human Interaction Device"),
        Line("Component Categories\\" + kInfraredRemote, "409", "Parvex Infrared Remote Control Device"),
        // The type library, version 1.0, locale 0x409, and its two interfaces.
        Line("TypeLib"),
        Line(libraryKey),
        Line(libraryKey + "\\1.0", "", "Tovarra 1.0 Type Library"),
        Line(libraryKey + "\\1.0\\409"),
        Line(libraryKey + "\\1.0\\409\\win32", "", module),
        Line(libraryKey + "\\1.0\\FLAGS", "", "0"),
        Line(libraryKey + "\\1.0\\HELPDIR", "", module.substr(0, module.rfind('/') + 1)),
        Line("Interface"),
        Line("Interface\\" + kReceiverInterface, "", "IReceiver"),
        Line("Interface\\" + kReceiverInterface + "\\TypeLib", "", kLibrary),
        Line("Interface\\" + kReceiverInterface + "\\TypeLib", "Version", "1.0"),
        Line("Interface\\" + kCallbackInterface, "", "IReceiverCallback"),
        Line("Interface\\" + kCallbackInterface + "\\TypeLib", "", kLibrary),
        Line("Interface\\" + kCallbackInterface + "\\TypeLib", "Version", "1.0"),
    });
}

// What unregistration leaves of it: the NoRemove containers, and the type-library and interface
// roots that the system's type-library registration never removes.
const std::vector<std::string> kUnregistered = {"CLSID", "Component Categories", "Interface", "TypeLib"};

class Registration : public ComTest {
protected:
    const std::string m_module = ModuleFile();
};

TEST_F(Registration, EveryKeyAndValueIsWrittenExactlyAndUnregistrationLeavesTheContainers) {
    ASSERT_TRUE(Dump().empty());
    ASSERT_EQ(S_OK, tovarra::RegisterServer(m_module.c_str(), false));
    EXPECT_EQ(Registered(m_module), Dump());
    ASSERT_EQ(S_OK, tovarra::RegisterServer(m_module.c_str(), false));
    EXPECT_EQ(Registered(m_module), Dump());
    ASSERT_EQ(S_OK, tovarra::RegisterServer(m_module.c_str(), true));
    EXPECT_EQ(kUnregistered, Dump());
}

// An entry planted between two registrations: below a ForceRemove key it is gone after the
// second, below any other key it stays.
struct PlantedEntry {
    const char* name;
    std::string key;
    std::string value;  // the planted value's name ("" for the default value)
    bool survives;
};

void PrintTo(const PlantedEntry& planted, std::ostream* os) {
    *os << planted.key << "|" << (planted.value.empty() ? "@" : planted.value);
}

class RegistrationOverStaleEntries : public Registration, public ::testing::WithParamInterface<PlantedEntry> {};

TEST_P(RegistrationOverStaleEntries, ForceRemoveKeysAreRebuiltFromNothing) {
    const PlantedEntry& planted = GetParam();
    ASSERT_EQ(S_OK, tovarra::RegisterServer(m_module.c_str(), false));
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CLASSES_ROOT, planted.key, planted.value, "stale"));
    ASSERT_EQ(S_OK, tovarra::RegisterServer(m_module.c_str(), false));
    std::vector<std::string> expected = Registered(m_module);
    if (planted.survives) {
        // The planted key had no values of its own before, so it is listed by its value alone.
        expected.erase(std::remove(expected.begin(), expected.end(), Line(planted.key)), expected.end());
        expected.push_back(Line(planted.key, planted.value, "stale"));
    }
    EXPECT_EQ(Sorted(expected), Dump());
}

INSTANTIATE_TEST_SUITE_P(
    Planted, RegistrationOverStaleEntries,
    ::testing::Values(PlantedEntry{"SubkeyOfTheClass", kClassKey + "\\LocalServer32", "", false},
                      PlantedEntry{"DeepSubkeyOfTheClass", kClassKey + "\\InprocServer32\\Old\\Older", "", false},
                      PlantedEntry{"ValueOfTheClass", kClassKey, "AppID", false},
                      PlantedEntry{"ValueOfTheServerKey", kClassKey + "\\InprocServer32", "Stale", false},
                      PlantedEntry{"SubkeyOfTheTreatedCategory", "CLSID\\" + kInfraredRemote + "\\AutoTreatAs", "",
                                   false},
                      PlantedEntry{"SubkeyOfTheProgId", "Tovarra.Receiver\\Insertable", "", true},
                      PlantedEntry{"ValueOfACategory", "Component Categories\\" + kHumanInteraction, "407", true}),
    [](const ::testing::TestParamInfo<PlantedEntry>& info) { return std::string(info.param.name); });

// A key planted before unregistration: below the NoRemove containers, outside the script's own
// keys, it stays with its value; below a key of the script it goes with that key.
class UnregistrationAroundForeignEntries : public Registration, public ::testing::WithParamInterface<PlantedEntry> {};

TEST_P(UnregistrationAroundForeignEntries, NoRemoveContainersKeepWhatIsNotOurs) {
    const PlantedEntry& planted = GetParam();
    ASSERT_EQ(S_OK, tovarra::RegisterServer(m_module.c_str(), false));
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CLASSES_ROOT, planted.key, planted.value, "foreign"));
    ASSERT_EQ(S_OK, tovarra::RegisterServer(m_module.c_str(), true));
    std::vector<std::string> expected = kUnregistered;
    if (planted.survives) {
        // Every key on the way down to the planted one is left as well.
        for (size_t at = planted.key.find('\\'); at != std::string::npos; at = planted.key.find('\\', at + 1))
            expected.push_back(Line(planted.key.substr(0, at)));
        expected.push_back(Line(planted.key, planted.value, "foreign"));
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    }
    EXPECT_EQ(Sorted(expected), Dump());
}

INSTANTIATE_TEST_SUITE_P(
    Planted, UnregistrationAroundForeignEntries,
    ::testing::Values(
        PlantedEntry{"AnotherClass", "CLSID\\{00000000-0000-0000-0000-0000000000A1}\\InprocServer32", "", true},
        PlantedEntry{"AnotherCategory", "Component Categories\\{00000000-0000-0000-0000-0000000000A2}", "409", true},
        PlantedEntry{"BelowTheClass", kClassKey + "\\LocalServer32", "", false},
        PlantedEntry{"BelowTheTreatedCategory", "CLSID\\" + kInfraredRemote + "\\AutoTreatAs", "", false},
        PlantedEntry{"BelowACategory", "Component Categories\\" + kInfraredRemote + "\\Extra", "", false},
        PlantedEntry{"BelowTheVersionedProgId", "Tovarra.Receiver.1\\Insertable", "", false}),
    [](const ::testing::TestParamInfo<PlantedEntry>& info) { return std::string(info.param.name); });

// The category's TreatAs as unregistration finds it: it goes while it names the receiver (in
// letters of either case); another product's, which that product's installer set since, stays.
struct TreatAsFound {
    const char* name;
    std::string value;
    bool stays;
};

void PrintTo(const TreatAsFound& found, std::ostream* os) { *os << found.value; }

class UnregistrationOfTheTreatedCategory : public Registration, public ::testing::WithParamInterface<TreatAsFound> {};

TEST_P(UnregistrationOfTheTreatedCategory, RemovesItsTreatAsOnlyWhileItNamesTheReceiver) {
    const std::string treatAs = "CLSID\\" + kInfraredRemote + "\\TreatAs";
    ASSERT_EQ(S_OK, tovarra::RegisterServer(m_module.c_str(), false));
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CLASSES_ROOT, treatAs, "", GetParam().value));
    ASSERT_EQ(S_OK, tovarra::RegisterServer(m_module.c_str(), true));
    std::vector<std::string> expected = kUnregistered;
    if (GetParam().stays) {
        expected.push_back(Line("CLSID\\" + kInfraredRemote));
        expected.push_back(Line(treatAs, "", GetParam().value));
    }
    EXPECT_EQ(Sorted(expected), Dump());
}

INSTANTIATE_TEST_SUITE_P(
    Found, UnregistrationOfTheTreatedCategory,
    ::testing::Values(TreatAsFound{"AnotherProducts", "{00000000-0000-0000-0000-0000000000A1}", true},
                      TreatAsFound{"TheReceiverInLowerCase", "{4d2b7a03-58c3-4e61-a0f2-3c9e15b7d804}", false}),
    [](const ::testing::TestParamInfo<TreatAsFound>& info) { return std::string(info.param.name); });

// The version-independent ProgID names the class by its own CLSID value too, so it still finds
// the class when its CurVer leads nowhere.
struct BrokenCurVer {
    const char* name;
    std::string deletedKey;
};

void PrintTo(const BrokenCurVer& broken, std::ostream* os) { *os << broken.deletedKey; }

class ProgIdWithoutCurVer : public Registration, public ::testing::WithParamInterface<BrokenCurVer> {};

TEST_P(ProgIdWithoutCurVer, TheVersionIndependentProgIdFindsTheClassByItsOwnClsid) {
    ASSERT_EQ(S_OK, tovarra::RegisterServer(m_module.c_str(), false));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeA(HKEY_CLASSES_ROOT, GetParam().deletedKey.c_str()));
    CLSID clsid{};
    ASSERT_EQ(S_OK, CLSIDFromProgID(OLESTR("Tovarra.Receiver"), &clsid));
    EXPECT_EQ(CLSID_Receiver, clsid);
    tovarra::ComPtr<IReceiver> receiver;
    ASSERT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IReceiver, receiver.PutVoid()));
    ULONG drivers = 0;
    EXPECT_EQ(S_OK, receiver->GetNumDrivers(&drivers));
    EXPECT_GE(drivers, 1u);
}

INSTANTIATE_TEST_SUITE_P(Deleted, ProgIdWithoutCurVer,
                         ::testing::Values(BrokenCurVer{"CurVer", "Tovarra.Receiver\\CurVer"},
                                           BrokenCurVer{"TheVersionedProgId", "Tovarra.Receiver.1"}),
                         [](const ::testing::TestParamInfo<BrokenCurVer>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
