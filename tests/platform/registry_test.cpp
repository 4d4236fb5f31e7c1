// The registry stand-in: values survive the file, the file stays readable, damage is reported
// and never overwritten, concurrent writers lose nothing, and the tree kept between calls never
// hides a change another process made to the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/registry_helpers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_registry.h"
#include "tovarra/wintypes.h"

// Drives the registry calls against a text file on disk and checks three things: what the calls
// return, what a later read gives back, and what the file itself contains. In most tests a
// TempRegistry or ScopedEnv first names the file, the calls then write it, and ReadFile looks at
// the raw text behind the API. Tests of the tree kept between calls change the file outside the
// API, by hand or through a child process, and then read again. Environment, working directory,
// umask and captured stderr belong to the whole process, so a test that changes one of them puts
// it back before it ends.
extern char** environ;

namespace {

TEST(Registry, ValuesRoundTripThroughTheFile) {
    TempRegistry registry;
    // Each entry stresses one part of the text format: the empty name is the default value,
    // written as @, and the others need escaping, hold UTF-8 of two to four bytes, contain line
    // breaks, or are empty.
    const std::vector<std::pair<std::string, std::string>> values = {
        {"", "default"},
        {"quote", "say \"hi\""},
        {"backslash", "C:\\Program Files\\Tovarra\\"},
        {"non-ascii", "Fernbedienung \xC3\xBC \xE2\x82\xAC \xF0\x9F\x93\xBA"},
        {"lines", "first\nsecond\r\nthird\ttab"},
        {"empty", ""},
        {"name with \"quotes\" and \\", "v"},
    };
    for (const auto& [name, value] : values)
        ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, "Software\\Tovarra Test\\K\xC3\xA9y", name, value));

    // The raw text is checked as well as the API, because a writer and a parser that were wrong in
    // the same way would still agree with each other.
    const std::string text = ReadFile(registry.Path());
    EXPECT_EQ(0u, text.find("Windows Registry Editor Version 5.00\n\n"));
    EXPECT_NE(std::string::npos, text.find("[HKEY_CURRENT_USER\\Software\\Tovarra Test\\K\xC3\xA9y]\n@=\"default\"\n"));
    EXPECT_NE(std::string::npos, text.find("\"quote\"=\"say \\\"hi\\\"\"\n"));
    // Backslashes are doubled in the file: the value has three, the file six, and this literal
    // spells those six as twelve.
    EXPECT_NE(std::string::npos, text.find("\"backslash\"=\"C:\\\\Program Files\\\\Tovarra\\\\\"\n"));
    EXPECT_NE(std::string::npos, text.find("\"non-ascii\"=\"Fernbedienung \xC3\xBC \xE2\x82\xAC \xF0\x9F\x93\xBA\"\n"));

    // Read back through a fresh parse of the file, and after rewriting it with another change.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& [name, value] : values) {
            std::string got;
            // The path differs from the written one in the case of its ASCII letters only; the two
            // bytes of the accented letter are the same in both.
            ASSERT_TRUE(ReadString(HKEY_CURRENT_USER, "software\\TOVARRA TEST\\K\xC3\xA9y", name, &got)) << name;
            EXPECT_EQ(value, got) << name;
        }
        // At the end of the first pass this unrelated write makes the file be saved again, so the
        // second pass reads values that have been through a parse and a second save.
        ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, "Software\\Other", "", "x"));
    }
}

TEST(Registry, DwordAndBinaryValuesRoundTrip) {
    TempRegistry registry;
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\T", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &key, nullptr));
    // The top bit is set, so a number handled as signed on its way through the text would show up
    // here. The file holds it as eight lower-case hex digits.
    const DWORD number = 0xDEADBEEF;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4));
    std::string blob;
    // The first byte is 0 and from i = 19 (133) on there are bytes above 0x7F; later products wrap
    // modulo 256. A binary value cut at a NUL or treated as text would not compare equal.
    for (int i = 0; i < 100; ++i) blob.push_back(static_cast<char>(i * 7));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "b", 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.data()), 100));
    RegCloseKey(key);

    EXPECT_NE(std::string::npos, ReadFile(registry.Path()).find("\"n\"=dword:deadbeef\n"));
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\T", 0, KEY_READ, &key));
    DWORD type = 0, got = 0, size = 4;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "n", nullptr, &type, reinterpret_cast<LPBYTE>(&got), &size));
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
    EXPECT_EQ(number, got);
    char buffer[200];
    // The size goes in as the buffer's capacity and comes out as the size of the data. With 10 for
    // a value of 100 bytes the call fails, yet still reports the 100 that a caller has to
    // allocate.
    size = 10;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(key, "b", nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size));
    EXPECT_EQ(100u, size);
    size = sizeof buffer;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "b", nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size));
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
    // Building the string from the returned size compares the length too, and keeps the NUL at the
    // front of the blob from ending the comparison.
    EXPECT_EQ(blob, std::string(buffer, size));
    RegCloseKey(key);
}

TEST(Registry, KeysAreCreatedOpenedEnumeratedAndDeleted) {
    TempRegistry registry;
    HKEY key = nullptr;
    DWORD disposition = 0;
    // One call creates the whole path. The next call shows it by opening the middle key as an
    // existing one, under lower-case names.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CLASSES_ROOT, "A\\B\\C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                             &disposition));
    EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
    RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(HKEY_CLASSES_ROOT, "a\\b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition));
    EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
    RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CLASSES_ROOT, "A\\D", "", "d"));

    // B comes before D because it was created first, and it is listed as first spelled although it
    // was opened as b in between.
    EXPECT_EQ((std::vector<std::string>{"B", "D"}), SubkeyNames(HKEY_CLASSES_ROOT, "A"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_CLASSES_ROOT, "A\\Missing", 0, KEY_READ, &key));
    // The variable still held the handle closed above, so null here proves that a failed open
    // clears its output instead of leaving an old handle in it.
    EXPECT_EQ(nullptr, key);

    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_CLASSES_ROOT, "A\\B"));  // has a subkey
    // RegDeleteKeyA takes only a key without subkeys, so C has to go by itself; RegDeleteTreeA
    // then removes A together with the B and D still below it.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_CLASSES_ROOT, "A\\B\\C"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeA(HKEY_CLASSES_ROOT, "A"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "A"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteTreeA(HKEY_CLASSES_ROOT, "A"));
}

TEST(Registry, ADeleteWhoseSubkeyNamesNothingIsRefused) {
    TempRegistry registry;
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, "Parent\\Child", "", "kept"));
    // The sibling shows whether a delete that starts from the root reached further than the key
    // named Parent.
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, "Sibling", "", "kept"));
    HKEY parent = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Parent", 0, KEY_ALL_ACCESS, &parent));
    // The three strings are empty, one backslash and three backslashes. None contains a key name,
    // so a path splitter that drops empty parts would end at the starting key itself and delete
    // everything below it.
    for (const char* sub : {"", "\\", "\\\\\\"}) {
        SCOPED_TRACE(std::string("subkey '") + sub + "'");
        // Both an opened key and a predefined root are tried, since a delete that fell back to the
        // root would empty the whole of HKEY_CURRENT_USER.
        for (HKEY from : {parent, HKEY_CURRENT_USER}) {
            EXPECT_EQ(ERROR_INVALID_PARAMETER, RegDeleteTreeA(from, sub));
            EXPECT_EQ(ERROR_INVALID_PARAMETER, RegDeleteKeyA(from, sub));
        }
        EXPECT_EQ((std::vector<std::string>{"Child"}), SubkeyNames(HKEY_CURRENT_USER, "Parent"));
        EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Sibling"));
    }
    // A null subkey still empties the key itself, which stays.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeA(parent, nullptr));
    EXPECT_TRUE(SubkeyNames(HKEY_CURRENT_USER, "Parent").empty());
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Parent"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Sibling"));
    // The handle closes normally because only the contents of the key were deleted, not the key.
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(parent));
}

TEST(Registry, NamesAndNestingStayWithinTheWindowsLimits) {
    TempRegistry registry;
    HKEY key = nullptr;
    // A key name of 255 characters is the longest that is accepted; one more k makes 256 and is
    // refused.
    const std::string longest(255, 'k');
    EXPECT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, longest, "", "fits"));
    EXPECT_EQ(ERROR_INVALID_NAME, RegCreateKeyExA(HKEY_CURRENT_USER, (longest + "k").c_str(), 0, nullptr, 0,
                                                  KEY_ALL_ACCESS, nullptr, &key, nullptr));
    std::string deep;
    // Builds d\d\...\d with 512 levels; the first round adds no separator, as a leading backslash
    // would make an empty name. One further level, the 513th, is refused below.
    for (int i = 0; i < 512; ++i) deep += (i ? "\\" : "") + std::string("d");
    EXPECT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, deep, "", "deepest"));
    EXPECT_EQ(ERROR_INVALID_NAME, RegCreateKeyExA(HKEY_CURRENT_USER, (deep + "\\d").c_str(), 0, nullptr, 0,
                                                  KEY_ALL_ACCESS, nullptr, &key, nullptr));
    std::string value;
    EXPECT_TRUE(ReadString(HKEY_CURRENT_USER, deep, "", &value));  // and the file with it reads back
}

TEST(Registry, AHandleToADeletedKeyFailsCleanly) {
    TempRegistry registry;
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(HKEY_CURRENT_USER, "Gone", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    // The key is deleted by its path while the handle from the create call is still open, which
    // leaves a handle to a key that no longer exists.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeA(HKEY_CURRENT_USER, "Gone"));
    const char data[] = "x";
    // The size of 2 counts the terminating NUL along with the x, as REG_SZ data does.
    EXPECT_EQ(ERROR_KEY_DELETED, RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>(data), 2));
    // The refused write must not have brought the key back under its old name.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Gone"));
    // Deleting a key does not release handles to it: the owner still closes each handle once, and
    // a second close is answered with an error.
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(key));
}

// One damaged file: its text, and the line the error message has to name, counted from 1 with
// blank lines included. The description also becomes the test's name.
struct DamagedCase {
    const char* what;
    const char* text;
    unsigned line;
};

// GoogleTest finds this overload by the type's namespace and prints the description instead of the
// raw bytes of the struct.
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.what; }

class DamagedFile : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedFile, IsReportedWithItsLineAndNeverOverwritten) {
    TempRegistry registry;
    WriteFile(registry.Path(), GetParam().text);
    ::testing::internal::CaptureStderr();
    // The key written here has nothing to do with the damaged line. The whole file must parse
    // before any change, because saving a tree that was only partly read would drop the rest.
    EXPECT_EQ(ERROR_REGISTRY_CORRUPT, WriteString(HKEY_CLASSES_ROOT, "New", "", "value"));
    std::string read;
    EXPECT_FALSE(ReadString(HKEY_CLASSES_ROOT, "Tovarra", "", &read));
    const std::string message = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, message.find(registry.Path() + ", line " + std::to_string(GetParam().line) + ":"))
        << message;
    // Neither the failed write nor the failed read may alter the file, so that its owner can still
    // repair it by hand.
    EXPECT_EQ(GetParam().text, ReadFile(registry.Path()));
}

INSTANTIATE_TEST_SUITE_P(
    Registry, DamagedFile,
    ::testing::Values(
        DamagedCase{"no header", "[HKEY_CLASSES_ROOT\\Tovarra]\n@=\"x\"\n", 1},
        DamagedCase{"unknown root", "Windows Registry Editor Version 5.00\n\n[HKEY_NOWHERE\\A]\n", 3},
        DamagedCase{"unterminated string",
                    "Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\Tovarra]\n@=\"x\n", 4},
        DamagedCase{"value before key", "Windows Registry Editor Version 5.00\n\"a\"=\"b\"\n", 2},
        DamagedCase{"bad escape", "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\T]\n\"a\"=\"\\q\"\n", 3},
        DamagedCase{"garbage line", "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\T]\n@=\"a\"\nnonsense\n",
                    4},
        DamagedCase{"bad hex", "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\T]\n\"b\"=hex:0g\n", 3},
        DamagedCase{"truncated section", "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\T\n", 2},
        DamagedCase{"empty key name", "Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\\\T]\n", 2}),
    [](const ::testing::TestParamInfo<DamagedCase>& info) {
        // GoogleTest does not accept spaces in the name of a parameterized test, so "bad hex"
        // becomes bad_hex.
        std::string name = info.param.what;
        for (auto& c : name)
            if (c == ' ') c = '_';
        return name;
    });

// A registry file beyond the size limit is refused by its size, never read whole and never
// rewritten: reads and writes fail as for an unreadable file. (Sparse: no disk space is used.)
TEST(Registry, AFileBeyondTheSizeLimitIsRefusedAndNeverRewritten) {
    TempRegistry registry;
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CLASSES_ROOT, "Tovarra", "", "before"));
    // Kept for its length: cutting the file back to this size at the end restores exactly the
    // bytes that were there.
    const std::string text = ReadFile(registry.Path());
    ASSERT_EQ(0, truncate(registry.Path().c_str(), 1ll << 30));  // 1 GiB, the old text first
    struct stat before {};
    ASSERT_EQ(0, stat(registry.Path().c_str(), &before));
    std::string read;
    EXPECT_FALSE(ReadString(HKEY_CLASSES_ROOT, "Tovarra", "", &read));
    EXPECT_EQ(ERROR_CANTREAD, WriteString(HKEY_CLASSES_ROOT, "New", "", "value"));
    // The result is stored before it is checked, so that an update that did begin is ended again.
    // Left open, it would carry over into the calls that follow.
    const LSTATUS begun = TovarraRegistryBeginUpdate();
    if (begun == ERROR_SUCCESS) TovarraRegistryEndUpdate(FALSE);
    EXPECT_EQ(ERROR_CANTREAD, begun);
    struct stat after {};
    ASSERT_EQ(0, stat(registry.Path().c_str(), &after));
    // Three traces of a write are compared: a file replaced by renaming has a new inode, a
    // rewritten one another size, and data stored into the hole takes up blocks.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_size, after.st_size);
    EXPECT_EQ(before.st_blocks, after.st_blocks) << "nothing was written into it";
    // Back within the limit, it is the registry it was.
    ASSERT_EQ(0, truncate(registry.Path().c_str(), static_cast<off_t>(text.size())));
    // The refusal is not remembered: once the size is acceptable the next read succeeds without
    // any reset.
    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, "Tovarra", "", &read));
    EXPECT_EQ("before", read);
}

// A relative TOVARRA_REGISTRY would let the working directory choose the libraries hosts load:
// it is refused, and nothing is read or made in the working directory.
TEST(Registry, ARelativeFileNameIsRefused) {
    TempDir dir;
    // A valid registry file is waiting under the relative name, so a read that accepted the name
    // would find the Planted key and fail the test.
    WriteFile(dir.File("registry.reg"),
              "Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\Planted]\n@=\"x\"\n");
    char old[4096];
    ASSERT_NE(nullptr, getcwd(old, sizeof old));
    // The working directory is shared by the whole process. The loop uses EXPECT, which does not
    // leave the test, so the chdir back below it is always reached.
    ASSERT_EQ(0, chdir(dir.Path().c_str()));
    // A bare name, one that starts with a dot, and one in a folder that does not exist, which a
    // write might otherwise create.
    for (const char* name : {"registry.reg", "./registry.reg", "sub/registry.reg"}) {
        SCOPED_TRACE(name);
        ScopedEnv named("TOVARRA_REGISTRY", name);
        std::string read;
        EXPECT_FALSE(ReadString(HKEY_CLASSES_ROOT, "Planted", "", &read));
        EXPECT_EQ(ERROR_CANTOPEN, WriteString(HKEY_CLASSES_ROOT, "New", "", "value"));
        const LSTATUS begun = TovarraRegistryBeginUpdate();
        if (begun == ERROR_SUCCESS) TovarraRegistryEndUpdate(FALSE);
        EXPECT_EQ(ERROR_CANTOPEN, begun);
    }
    EXPECT_EQ(0, chdir(old));
    EXPECT_EQ(std::string::npos, ReadFile(dir.File("registry.reg")).find("New"));
    struct stat st {};
    EXPECT_NE(0, stat(dir.File("sub").c_str(), &st)) << "no folder is made for it";
    // The lock file must not appear either: the name has to be refused before locking starts.
    EXPECT_NE(0, stat(dir.File("registry.reg.lock").c_str(), &st));
}

TEST(Registry, HandWrittenFilesAreRead) {
    TempRegistry registry;
    // Collects what an editor or a person may produce: a byte order mark, CRLF line ends, a
    // comment, hex data continued on the next line after a backslash, and a section with a minus
    // sign that deletes a key.
    WriteFile(registry.Path(),
              "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
              "; a comment\r\n"
              "[HKEY_CLASSES_ROOT\\A]\r\n"
              "@=\"one\"\r\n"
              "\"n\"=dword:0000002a\r\n"
              "\"h\"=hex(1):61,0a,\\\r\n  62,00\r\n"
              "[HKEY_CLASSES_ROOT\\Gone]\r\n"
              "[-HKEY_CLASSES_ROOT\\Gone]\r\n");
    std::string value;
    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, "A", "", &value));
    EXPECT_EQ("one", value);
    ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, "A", "h", &value));
    // The bytes 61 0a 62 00 are a, a line feed, b and the terminating NUL, which is not part of
    // the string read back.
    EXPECT_EQ("a\nb", value);
    // The file creates this key and deletes it two lines later, so sections have to be applied in
    // file order.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Gone"));
}

TEST(Registry, DefaultLocationFollowsXdgDataHome) {
    TempDir dir;
    const char* oldRegistry = getenv("TOVARRA_REGISTRY");
    // The text is copied because changing the environment may invalidate the pointer from getenv.
    // Afterwards the pointer only tells whether the variable was set at all.
    const std::string saved = oldRegistry ? oldRegistry : "";
    unsetenv("TOVARRA_REGISTRY");
    const char* oldXdg = getenv("XDG_DATA_HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
    char path[4096];
    TovarraRegistryPath(path, sizeof path);
    EXPECT_EQ(dir.Path() + "/tovarra/registry.reg", std::string(path));
    EXPECT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, "X", "", "y"));  // creates the directory
    EXPECT_NE(std::string::npos, ReadFile(path).find("[HKEY_CURRENT_USER\\X]"));
    // A variable that was not set is removed again rather than set to an empty string, which is a
    // different state.
    if (oldXdg)
        setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    if (oldRegistry) setenv("TOVARRA_REGISTRY", saved.c_str(), 1);
}

TEST(Registry, ARegistryFileThatIsASymbolicLinkStaysOne) {
    TempRegistry registry;
    const std::string target = registry.Dir().File("real.reg");
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, "First", "", "1"));
    // The file moves to another name and a link takes its place, so from here on the registry's
    // path leads to real.reg only through the link.
    std::rename(registry.Path().c_str(), target.c_str());
    ASSERT_EQ(0, symlink(target.c_str(), registry.Path().c_str()));
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, "Second", "", "2"));
    // A grouped update is tried in addition to the single write, so that saving at its end is held
    // to the same rule.
    ASSERT_EQ(ERROR_SUCCESS, TovarraRegistryBeginUpdate());
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, "Third", "", "3"));
    ASSERT_EQ(ERROR_SUCCESS, TovarraRegistryEndUpdate(TRUE));
    struct stat st;
    // lstat looks at the link itself, where stat would follow it. A save that renamed a new file
    // over the path would have turned the link into a regular file.
    ASSERT_EQ(0, lstat(registry.Path().c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Reading the target rather than the link shows that the later changes arrived in the file
    // behind it, next to the first one.
    const std::string text = ReadFile(target);
    EXPECT_NE(std::string::npos, text.find("[HKEY_CURRENT_USER\\First]"));
    EXPECT_NE(std::string::npos, text.find("[HKEY_CURRENT_USER\\Second]"));
    EXPECT_NE(std::string::npos, text.find("[HKEY_CURRENT_USER\\Third]"));
}

// "Umask0022": the umask in octal.
std::string UmaskName(const ::testing::TestParamInfo<mode_t>& info) {
    std::string digits;
    // Shifts of 9, 6, 3 and 0 take one octal digit each, so 0022 gives the digits 0, 0, 2, 2 and
    // leading zeros are kept.
    for (int shift = 9; shift >= 0; shift -= 3) digits += static_cast<char>('0' + ((info.param >> shift) & 7));
    return "Umask" + digits;
}

// The registry decides which library every host loads: a new registry file, its lock and the
// folders made for them are their owner's only, whatever the umask. A file that exists keeps
// the mode it has.
class RegistryModes : public ::testing::TestWithParam<mode_t> {};

TEST_P(RegistryModes, NewFilesAndFoldersAreTheOwnersOnlyWhateverTheUmask) {
    TempDir dir;
    // Neither new nor tovarra exists yet, so the first write has to create both folders as well as
    // the file and its lock.
    const std::string file = dir.File("new/tovarra/registry.reg");
    ScopedEnv named("TOVARRA_REGISTRY", file);
    // The umask is set only around the write and restored before the result is asserted, so a
    // failure cannot pass it on to later tests.
    const mode_t old = umask(GetParam());
    const LSTATUS first = WriteString(HKEY_CURRENT_USER, "First", "", "1");
    umask(old);
    ASSERT_EQ(ERROR_SUCCESS, first);
    // Returns the permission bits without the file type. A path that cannot be examined gives
    // 07777, which matches none of the expected modes, so a missing file fails the check.
    const auto mode = [](const std::string& path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777u;
    };
    EXPECT_EQ(mode(dir.File("new")), 0700u);
    EXPECT_EQ(mode(dir.File("new/tovarra")), 0700u);
    EXPECT_EQ(mode(file), 0600u);
    EXPECT_EQ(mode(file + ".lock"), 0600u);

    // A mode chosen by the owner, wider than the one given to new files. The second write has to
    // keep it even if saving replaces the file.
    ASSERT_EQ(0, chmod(file.c_str(), 0644));
    const mode_t again = umask(GetParam());
    const LSTATUS second = WriteString(HKEY_CURRENT_USER, "Second", "", "2");
    umask(again);
    ASSERT_EQ(ERROR_SUCCESS, second);
    EXPECT_EQ(mode(file), 0644u);
}

// With 0000 nothing is masked, so a generous creation mode would stay visible. 0277 takes even the
// owner's write bit: 0600 would become 0400 and a folder's 0700 would become 0500, unless the mode
// is set regardless of the umask.
INSTANTIATE_TEST_SUITE_P(Umasks, RegistryModes, ::testing::Values(0000, 0022, 0077, 0277), UmaskName);

// Each write changes a file that all threads share. If two threads read the same state and both
// saved, one key would vanish, and one of the four counts of 25 would come out short.
TEST(Registry, ConcurrentThreadsLoseNothing) {
    TempRegistry registry;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i)
                EXPECT_EQ(ERROR_SUCCESS,
                          WriteString(HKEY_CURRENT_USER, "T" + std::to_string(t) + "\\" + std::to_string(i), "", "v"));
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(25u, SubkeyNames(HKEY_CURRENT_USER, "T" + std::to_string(t)).size());
}

TEST(Registry, ThreadsReadingWhileOthersWriteSeeEveryKeyOnceWritten) {
    TempRegistry registry;
    constexpr int kWrites = 20;
    // Set to the number of writers before any thread starts, so a reader that runs first cannot
    // take the work for finished.
    std::atomic<int> writersLeft{2};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([t, &writersLeft] {
            // Each key with its value in one grouped update, so a reader sees both or neither.
            for (int i = 0; i < kWrites; ++i) {
                EXPECT_EQ(ERROR_SUCCESS, TovarraRegistryBeginUpdate());
                EXPECT_EQ(ERROR_SUCCESS,
                          WriteString(HKEY_CURRENT_USER, "W" + std::to_string(t) + "\\" + std::to_string(i), "",
                                      "v" + std::to_string(i)));
                EXPECT_EQ(ERROR_SUCCESS, TovarraRegistryEndUpdate(TRUE));
            }
            --writersLeft;
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&writersLeft] {
            size_t seen = 0;
            // Reads while the writers write, then once more after they ended.
            for (bool last = false; !last;) {
                // The counter is read before the keys. Read afterwards, it could reach zero just
                // after the listing, and the loop would end without a look at the final state.
                last = writersLeft == 0;
                // The readers look at the first writer's keys only; the second writer adds further
                // saves that those reads have to cope with.
                const std::vector<std::string> names = SubkeyNames(HKEY_CURRENT_USER, "W0");
                EXPECT_LE(seen, names.size());  // keys are only added
                seen = names.size();
                for (const auto& name : names) {
                    std::string value;
                    EXPECT_TRUE(ReadString(HKEY_CURRENT_USER, "W0\\" + name, "", &value)) << name;
                    EXPECT_EQ("v" + name, value);
                }
                // Ends the loop after the first failure anywhere in the test, so that a reader
                // does not report the same problem again on every pass.
                if (::testing::Test::HasFailure()) break;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 2; ++t) EXPECT_EQ(20u, SubkeyNames(HKEY_CURRENT_USER, "W" + std::to_string(t)).size());
}

TEST(Registry, AGroupedUpdateIsSavedOnceOrDiscarded) {
    TempRegistry registry;
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, "Before", "", "b"));
    const std::string before = ReadFile(registry.Path());

    ASSERT_EQ(ERROR_SUCCESS, TovarraRegistryBeginUpdate());
    ASSERT_EQ(ERROR_SUCCESS, TovarraRegistryBeginUpdate());  // nested
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, "Grouped\\One", "", "1"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Grouped\\One"));  // seen by the same thread at once
    // Ending the inner update with TRUE only steps back one level. The outer end decides: its
    // FALSE discards the inner write too.
    EXPECT_EQ(ERROR_SUCCESS, TovarraRegistryEndUpdate(TRUE));
    EXPECT_EQ(before, ReadFile(registry.Path()));  // nothing saved before the outermost end
    EXPECT_EQ(ERROR_SUCCESS, TovarraRegistryEndUpdate(FALSE));
    EXPECT_EQ(before, ReadFile(registry.Path()));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Grouped"));

    // A write and a delete in one update, to show that both kinds of change are saved together.
    ASSERT_EQ(ERROR_SUCCESS, TovarraRegistryBeginUpdate());
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, "Grouped\\Two", "", "2"));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeA(HKEY_CURRENT_USER, "Before"));
    EXPECT_EQ(ERROR_SUCCESS, TovarraRegistryEndUpdate(TRUE));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Grouped\\Two"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Before"));
    // Begin and end calls must pair up; an end with no open update is refused.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, TovarraRegistryEndUpdate(TRUE));

    WriteFile(registry.Path(), "not a registry file\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ERROR_REGISTRY_CORRUPT, TovarraRegistryBeginUpdate());
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ERROR_INVALID_PARAMETER, TovarraRegistryEndUpdate(TRUE));  // nothing was begun
}

TEST(Registry, TwoProcessesWritingAtOnceLoseNothing) {
    TempRegistry registry;
    ChildProcess a, b;
    // The arguments are the name of the writer's key and the number of subkeys, which are numbered
    // from 0. The last one of B is therefore 59, and its value n is B59.
    ASSERT_TRUE(a.Start(REGISTRY_WRITER_PATH, {"A", "60"}));
    ASSERT_TRUE(b.Start(REGISTRY_WRITER_PATH, {"B", "60"}));
    EXPECT_EQ(0, a.Wait(60000));
    EXPECT_EQ(0, b.Wait(60000));
    EXPECT_EQ(60u, SubkeyNames(HKEY_CURRENT_USER, "Software\\Writer\\A").size());
    EXPECT_EQ(60u, SubkeyNames(HKEY_CURRENT_USER, "Software\\Writer\\B").size());
    std::string value;
    ASSERT_TRUE(ReadString(HKEY_CURRENT_USER, "Software\\Writer\\B\\59", "n", &value));
    EXPECT_EQ("B59", value);
}

TEST(Registry, ManySiblingsKeepTheirOrderAndAreFoundInAnyCase) {
    TempRegistry registry;
    constexpr int kCount = 3000;
    // One update around the loop saves the file once instead of 3000 times.
    ASSERT_EQ(ERROR_SUCCESS, TovarraRegistryBeginUpdate());
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, "Many\\K" + std::to_string(i), "", "v"));
    ASSERT_EQ(ERROR_SUCCESS, TovarraRegistryEndUpdate(TRUE));
    // Both deletes use another case than the writes, and they take keys out of the middle, so any
    // lookup by name or position has to stay right for the keys behind them.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_CURRENT_USER, "many\\k10"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeA(HKEY_CURRENT_USER, "MANY\\K2000"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(HKEY_CURRENT_USER, "Many\\K10"));
    // A key added again goes to the end, under the name it was given this time.
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, "Many\\k10", "", "again"));

    // K0 to K2999 without the two deleted keys are 2998 names, and the re-added k10 makes 2999.
    std::vector<std::string> expected;
    for (int i = 0; i < kCount; ++i)
        if (i != 10 && i != 2000) expected.push_back("K" + std::to_string(i));
    expected.push_back("k10");
    EXPECT_EQ(expected, SubkeyNames(HKEY_CURRENT_USER, "Many"));
    std::string value;
    EXPECT_TRUE(ReadString(HKEY_CURRENT_USER, "mAnY\\k2999", "", &value));
    EXPECT_TRUE(ReadString(HKEY_CURRENT_USER, "Many\\K10", "", &value));
    EXPECT_EQ("again", value);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Many\\K2000"));

    // The file lists them in the same order, and reads back to it.
    const std::string text = ReadFile(registry.Path());
    size_t last = 0;
    for (const auto& name : expected) {
        // The closing bracket is part of the search text, otherwise K1 would also match the
        // section of K10 and similar names.
        const size_t at = text.find("[HKEY_CURRENT_USER\\Many\\" + name + "]\n");
        ASSERT_NE(std::string::npos, at) << name;
        EXPECT_LT(last, at) << name;
        last = at;
    }
    // The extra blank line changes the file but not its meaning, so the tree kept in memory is out
    // of date and the order has to come from a new parse.
    WriteFile(registry.Path(), text + "\n");
    EXPECT_EQ(expected, SubkeyNames(HKEY_CURRENT_USER, "Many"));
}

TEST(Registry, ManyValuesKeepTheirOrderAndAreFoundInAnyCase) {
    TempRegistry registry;
    constexpr int kCount = 3000;
    ASSERT_EQ(ERROR_SUCCESS, TovarraRegistryBeginUpdate());
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, "Values", "V" + std::to_string(i), std::to_string(i)));
    ASSERT_EQ(ERROR_SUCCESS, TovarraRegistryEndUpdate(TRUE));
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Values", 0, KEY_ALL_ACCESS, &key));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(key, "v10"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(key, "V10"));
    RegCloseKey(key);
    // The value is found in spite of the other case and keeps its stored name: the list below and
    // the file both still say V2999, now with the new data.
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, "Values", "v2999", "changed"));  // stays in place
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, "Values", "v10", "again"));      // goes to the end

    std::vector<std::string> expected;
    for (int i = 0; i < kCount; ++i)
        if (i != 10) expected.push_back("V" + std::to_string(i));
    expected.push_back("v10");
    EXPECT_EQ(expected, ValueNames(HKEY_CURRENT_USER, "Values"));
    std::string value;
    ASSERT_TRUE(ReadString(HKEY_CURRENT_USER, "Values", "V2999", &value));
    EXPECT_EQ("changed", value);
    ASSERT_TRUE(ReadString(HKEY_CURRENT_USER, "Values", "V10", &value));
    EXPECT_EQ("again", value);
    // And so they are in the file, which reads back to the same.
    const std::string text = ReadFile(registry.Path());
    const size_t again = text.find("\"v10\"=\"again\"\n");
    ASSERT_NE(std::string::npos, again);
    // If V2999 were missing, find would return npos, the largest size, and the comparison would
    // fail as it should.
    EXPECT_LT(text.find("\"V2999\"=\"changed\"\n"), again);
    WriteFile(registry.Path(), text + "\n");
    EXPECT_EQ(expected, ValueNames(HKEY_CURRENT_USER, "Values"));
}

// A change another process makes to the registry file: registry_writer's arguments, and the
// value that is to be read afterwards.
struct OutsideChange {
    const char* what;
    std::vector<std::string> args;
    const char* path;
    const char* name;
    const char* value;
};

void PrintTo(const OutsideChange& c, std::ostream* os) { *os << c.what; }

// The words before and behind have six letters each, so the file's size gives nothing away in the
// last three cases; there the time, the inode or the content has to. The quotes in the arguments
// limit the replacement to the quoted value.
const OutsideChange kOutsideChanges[] = {
    {"through_the_registry", {"W", "1"}, "Software\\Writer\\W\\0", "n", "W0"},
    {"in_place_same_size", {"in-place", "\"before\"", "\"behind\""}, "Software\\Cache", "v", "behind"},
    {"in_place_same_size_and_time",
     {"in-place-keep-time", "\"before\"", "\"behind\""},
     "Software\\Cache",
     "v",
     "behind"},
    {"renamed_over_same_size", {"rename-over", "\"before\"", "\"behind\""}, "Software\\Cache", "v", "behind"},
};

// The registry of TOVARRA_REGISTRY as the cases start from it.
void WriteStartingRegistry() {
    // A failing ASSERT returns from this function only, not from the test that called it, and
    // works only in a function returning void.
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, "Software\\Cache", "v", "before"));
}

// Reads, lets the other process change the file, reads again: the change is seen, and a change of
// this process after it keeps it.
void ExpectOutsideChangeSeen(const OutsideChange& change, const std::string& file) {
    std::string value;
    // This first read matters: it loads the tree that the change from outside has to make
    // obsolete.
    ASSERT_TRUE(ReadString(HKEY_CURRENT_USER, "Software\\Cache", "v", &value));
    EXPECT_EQ("before", value);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Writer"));
    ChildProcess writer;
    ASSERT_TRUE(writer.Start(REGISTRY_WRITER_PATH, change.args));
    ASSERT_EQ(0, writer.Wait(60000));

    ASSERT_TRUE(ReadString(HKEY_CURRENT_USER, change.path, change.name, &value));
    EXPECT_EQ(change.value, value);
    // A write based on the old tree would save the old value again and undo the other process's
    // change without any error.
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, "Software\\Later", "", "x"));
    ASSERT_TRUE(ReadString(HKEY_CURRENT_USER, change.path, change.name, &value));
    EXPECT_EQ(change.value, value);
    const std::string text = ReadFile(file);
    EXPECT_NE(std::string::npos, text.find(std::string("=\"") + change.value + "\"\n")) << text;
    EXPECT_NE(std::string::npos, text.find("[HKEY_CURRENT_USER\\Software\\Later]")) << text;
}

class OutsideChangeOfAFreshFile : public ::testing::TestWithParam<OutsideChange> {};

// The file was written a moment ago, so the change may well leave its times as they were.
TEST_P(OutsideChangeOfAFreshFile, IsSeenByTheNextRead) {
    TempRegistry registry;
    WriteStartingRegistry();
    ExpectOutsideChangeSeen(GetParam(), registry.Path());
}

INSTANTIATE_TEST_SUITE_P(Registry, OutsideChangeOfAFreshFile, ::testing::ValuesIn(kOutsideChanges),
                         [](const ::testing::TestParamInfo<OutsideChange>& info) { return info.param.what; });

// Files whose times are older than the registry's three seconds of doubt, where the file's stamp
// alone tells a change: each case in a registry of its own, all of them written before one wait.
TEST(Registry, OutsideChangesOfAnOldFileAreSeenByTheNextRead) {
    // The directories have to outlive the first loop, because the second loop returns to the same
    // files after the wait.
    std::vector<std::unique_ptr<TempDir>> dirs;
    for (size_t i = 0; i < std::size(kOutsideChanges); ++i) {
        dirs.push_back(std::make_unique<TempDir>());
        ScopedEnv env("TOVARRA_REGISTRY", dirs.back()->File("registry.reg"));
        WriteStartingRegistry();
    }
    // Half a second more than the three seconds of doubt. One wait serves all cases, where waiting
    // in each would take 14 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    for (size_t i = 0; i < std::size(kOutsideChanges); ++i) {
        SCOPED_TRACE(kOutsideChanges[i].what);
        const std::string file = dirs[i]->File("registry.reg");
        ScopedEnv env("TOVARRA_REGISTRY", file);
        // A fatal failure in here ends only this call, so the remaining cases still run, and the
        // trace above names the one that failed.
        ExpectOutsideChangeSeen(kOutsideChanges[i], file);
    }
}

}  // namespace
