// The registration's registry update: whatever a registration changes in the keys it recorded is
// undone when the update is not committed, and kept when it is. On POSIX the runtime's grouped
// update drops the changes; on Windows the update puts the recorded keys back itself.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/registry_text.h"
#include "platform/registry_update.h"
#include "tests/support/registry_helpers.h"
#include "tests/support/temp_registry.h"

namespace {

// Names outside any one ANSI code page (Cyrillic, Japanese), which only a wide registry keeps.
const std::string kWideKey = "Shared\\Ours\\\xD0\x9F\xD1\x83\xD0\xBB\xD1\x8C\xD1\x82";
const std::string kWideValue = "\xE6\x9D\xB1\xE4\xBA\xAC";
const std::string kWideData = "C:\\\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB3\xD1\x80\xD0\xB0\xD0\xBC\xD0\xBC\xD1\x8B";

// Creates a missing key and opens an existing one, so MakeBefore can set several values in one key
// and the changes can use it too. A failed ASSERT leaves this function only; the caller goes on.
void Set(const std::string& path, const std::string& name, DWORD type, const std::string& data) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, platform::CreateRegistryKey(HKEY_CURRENT_USER, path, &key)) << path;
    EXPECT_EQ(ERROR_SUCCESS, platform::SetRegistryValue(key, name, type, data)) << path << "|" << name;
    RegCloseKey(key);
}

void MakeKey(const std::string& path) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, platform::CreateRegistryKey(HKEY_CURRENT_USER, path, &key)) << path;
    RegCloseKey(key);
}

void DeleteValue(const std::string& path, const std::string& name) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, platform::OpenRegistryKey(HKEY_CURRENT_USER, path, &key)) << path;
    EXPECT_EQ(ERROR_SUCCESS, platform::DeleteRegistryValue(key, name)) << path << "|" << name;
    RegCloseKey(key);
}

void DeleteTree(const std::string& path) {
    EXPECT_EQ(ERROR_SUCCESS, platform::DeleteRegistryTree(HKEY_CURRENT_USER, path)) << path;
}

// What a registration finds: a container other programs share (with a value and a key of
// someone else's), a key of its own below it, a value with a name and data in Cyrillic and
// Japanese.
void MakeBefore() {
    Set("Shared", "Shared value", REG_SZ, "theirs");
    // KeepAll has no entry for this key, but Snapshot lists it, so an undoing that cleared the
    // whole container would be noticed.
    Set("Shared\\Someone Else", "", REG_SZ, "not recorded, never touched");
    Set("Shared\\Ours", "", REG_SZ, "old default");
    Set("Shared\\Ours", "Name", REG_SZ, "old text");
    // The length is given because the literal holds zero bytes: without it the string would end
    // after 0x2A. The four bytes are 42 as a little-endian DWORD.
    Set("Shared\\Ours", "Number", REG_DWORD, std::string("\x2A\x00\x00\x00", 4));
    // Sub gets no value of its own and exists only as the parent of Deeper. The data starts with a
    // zero byte, so without the length 3 it would be empty.
    Set("Shared\\Ours\\Sub\\Deeper", "Bytes", REG_BINARY, std::string("\x00\xFF\x10", 3));
    Set(kWideKey, kWideValue, REG_SZ, kWideData);
}

// The keys the registration records, as a registration's update is told of them.
void KeepAll(platform::RegistryUpdate* update) {
    // The last field is false for the two containers, where the changes touch values or separately
    // recorded keys, and true for keys changed as whole trees. Shared\New, Absent and Absent
    // Container do not exist yet; Keep must succeed for them as well, so that their absence can be
    // restored.
    for (const platform::ChangedKey& key : {platform::ChangedKey{HKEY_CURRENT_USER, "Shared", false},
                                            platform::ChangedKey{HKEY_CURRENT_USER, "Shared\\Ours", true},
                                            platform::ChangedKey{HKEY_CURRENT_USER, "Shared\\New", true},
                                            platform::ChangedKey{HKEY_CURRENT_USER, "Absent", true},
                                            platform::ChangedKey{HKEY_CURRENT_USER, "Absent Container", false}}) {
        LSTATUS status = ERROR_SUCCESS;
        EXPECT_TRUE(update->Keep(key, &status)) << key.path << ": " << status;
    }
}

// Every key and value below HKEY_CURRENT_USER as text lines (values by type and bytes), and
// the Cyrillic and Japanese one read exactly.
std::vector<std::string> Snapshot() {
    std::vector<std::string> lines;
    for (const auto& path : AllKeys(HKEY_CURRENT_USER)) {
        lines.push_back(path);
        HKEY key = nullptr;
        // A key the ANSI call cannot open still has its path line but adds no values; the wide
        // line at the end covers the one with the wide name.
        if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
        for (const auto& name : ValueNames(HKEY_CURRENT_USER, path)) {
            BYTE data[256] = {};
            DWORD size = sizeof data, type = 0;
            RegQueryValueExA(key, name.c_str(), nullptr, &type, data, &size);
            // Built from pointer and size, so zero bytes count in the comparison. The type is
            // included because a changed type is a change too: Number gives "4:" and then its four
            // bytes.
            lines.push_back(path + "|" + name + "=" + std::to_string(type) + ":" +
                            std::string(reinterpret_cast<const char*>(data), size));
        }
        RegCloseKey(key);
    }
    std::string wide;
    // Goes last because the test reads it with back(). The status is part of the line, so a
    // deleted value differs from an empty one.
    lines.push_back(
        "wide: " + std::to_string(platform::ReadRegistryText(HKEY_CURRENT_USER, kWideKey, kWideValue, &wide)) + " " +
        wide);
    return lines;
}

// The name becomes the end of the test's name, for which GoogleTest accepts only letters, digits
// and underscores.
struct Change {
    const char* name;
    std::function<void()> make;
};

void PrintTo(const Change& change, std::ostream* os) { *os << change.name; }

class RegistryUpdateNotCommitted : public ::testing::TestWithParam<Change> {};

TEST_P(RegistryUpdateNotCommitted, PutsEveryRecordedKeyBackAsItWas) {
    TempRegistry registry;
    MakeBefore();
    const auto before = Snapshot();
    // Two equally garbled readings would compare equal later, so the wide text is checked against
    // its exact bytes first.
    ASSERT_EQ("wide: 0 " + kWideData, before.back());
    {
        // The keys are kept before the change and Commit is not called, so the destructor at the
        // end of this block must undo everything. The registry is declared outside and outlives
        // it.
        platform::RegistryUpdate update;
        KeepAll(&update);
        GetParam().make();
        ASSERT_NE(before, Snapshot()) << "the change changed nothing";
    }
    EXPECT_EQ(before, Snapshot());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RegistryUpdateNotCommitted,
    ::testing::Values(Change{"AValueChanged", [] { Set("Shared\\Ours", "Name", REG_SZ, "new text"); }},
                      Change{"AValueOfAnotherType",
                             [] { Set("Shared\\Ours", "Name", REG_DWORD, std::string(4, '\0')); }},
                      Change{"TheDefaultValueChanged", [] { Set("Shared\\Ours", "", REG_SZ, "new default"); }},
                      Change{"AValueAdded", [] { Set("Shared\\Ours\\Sub", "Added", REG_SZ, "x"); }},
                      Change{"AValueDeleted", [] { DeleteValue("Shared\\Ours", "Number"); }},
                      Change{"KeysAddedBelow", [] { MakeKey("Shared\\Ours\\Sub\\Deeper\\New\\Newer"); }},
                      Change{"TheTreeDeleted", [] { DeleteTree("Shared\\Ours"); }},
                      Change{"TheTreeDeletedAndMadeAgain",
                             [] {
                                 // Undoing has two halves here: remove Fresh, and bring back the
                                 // old default, Name, Number, Sub and the wide key.
                                 DeleteTree("Shared\\Ours");
                                 Set("Shared\\Ours", "", REG_SZ, "rebuilt");
                                 Set("Shared\\Ours\\Fresh", "Name", REG_SZ, "fresh");
                             }},
                      Change{"TheWideValueChanged", [] { Set(kWideKey, kWideValue, REG_SZ, "C:\\elsewhere"); }},
                      Change{"TheWideKeyDeleted", [] { DeleteTree(kWideKey); }},
                      Change{"TheContainersValueChangedAndOneAdded",
                             [] {
                                 // Shared must get "theirs" back and lose Added, while Someone
                                 // Else stays in place.
                                 Set("Shared", "Shared value", REG_SZ, "ours now");
                                 Set("Shared", "Added", REG_SZ, "x");
                             }},
                      Change{"ARecordedKeyMadeInTheContainer", [] { Set("Shared\\New\\Below", "", REG_SZ, "new"); }},
                      Change{"KeysThatWereNotThere",
                             [] {
                                 // Neither key existed before, so undoing must remove the keys
                                 // themselves and not just their values: Snapshot lists paths too.
                                 Set("Absent\\Child", "Name", REG_SZ, "new");
                                 Set("Absent Container", "Name", REG_SZ, "new");
                             }}),
    [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

TEST(RegistryUpdate, KeepsWhatIsCommitted) {
    TempRegistry registry;
    MakeBefore();
    std::vector<std::string> changed;
    {
        platform::RegistryUpdate update;
        KeepAll(&update);
        DeleteTree("Shared\\Ours\\Sub");
        Set("Shared\\Ours", "Name", REG_SZ, "new text");
        Set("Absent\\Child", "Name", REG_SZ, "new");
        // Taken before Commit and compared after the block, so it catches a change lost in Commit
        // as well as one undone by the destructor.
        changed = Snapshot();
        EXPECT_TRUE(update.Commit());
    }
    EXPECT_EQ(changed, Snapshot());
}

}  // namespace
