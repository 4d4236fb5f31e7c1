// The registration-script interpreter on small scripts: what register and unregister do to
// the registry, and how a script with a mistake is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "module/registrar.h"
#include "tests/support/registry_helpers.h"
#include "tests/support/temp_registry.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Text of a value below HKEY_CURRENT_USER, the key's default value when no name is given. A failed
// read gives "<missing>", which keeps an absent value apart from one that is stored empty.
std::string Value(const std::string& path, const std::string& name = "") {
    std::string value;
    return ReadString(HKEY_CURRENT_USER, path, name, &value) ? value : "<missing>";
}

// A text value as UTF-8, every character as stored: on Windows read through the wide function
// (the ANSI one gives '?' for what the code page lacks).
std::string Utf8Value(const std::string& path, const std::string& name = "") {
#ifdef _WIN32
    // UTF-16 never needs more units than UTF-8 has bytes, so text.size() is room enough and the
    // result is then cut to the count returned. For an empty text the call returns 0, leaving the
    // empty name that stands for the default value.
    const auto wide = [](const std::string& text) {
        std::wstring out(text.size(), L'\0');
        out.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                           &out[0], static_cast<int>(out.size()))));
        return out;
    };
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<missing>";
    wchar_t data[1024] = {};
    // One character less than the buffer holds is offered, so the last element keeps its initial
    // zero and the text is terminated even if it was stored without a terminator.
    DWORD size = sizeof data - sizeof(wchar_t), type = 0;
    const LSTATUS status =
        RegQueryValueExW(key, wide(name).c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(data), &size);
    // Closed before the status is looked at, so the early return below does not leak the handle.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return "<missing>";
    // Four times the buffer's bytes is ample, as one UTF-16 unit takes at most three bytes in
    // UTF-8. The length of -1 makes the conversion count the terminator too, hence the 1 taken
    // off.
    std::string out(4 * sizeof data, '\0');
    out.resize(static_cast<size_t>(
        WideCharToMultiByte(CP_UTF8, 0, data, -1, &out[0], static_cast<int>(out.size()), nullptr, nullptr) - 1));
    return out;
#else
    return Value(path, name);  // the POSIX registry is UTF-8
#endif
}

// Registers one script with two roots, reads back each kind of value, then unregisters with the
// same script and expects both roots empty. The doubled quote in 'It''s quoted' must come back as
// a single one, and the quoted key name keeps its space.
TEST(Registrar, NestedKeysValuesAndTypes) {
    TempRegistry registry;
    com_server::Registrar registrar;
    std::string error;
    const char* script =
        "HKCU\n"
        "{\n"
        "  Outer = s 'Outer default'\n"
        "  {\n"
        "    Inner\n"
        "    {\n"
        "      Deepest = s 'three levels'\n"
        "      val Named = s 'named value'\n"
        "      val Number = d '42'\n"
        "      val Hex = d '0x1F'\n"
        "      val Bytes = b '00FF10'\n"
        "    }\n"
        "    'Quoted Name' = s 'It''s quoted'\n"
        "  }\n"
        "}\n"
        "HKEY_LOCAL_MACHINE { Second = s 'root' }\n";
    ASSERT_EQ(S_OK, registrar.Register(script, &error)) << error;
    EXPECT_EQ("Outer default", Value("Outer"));
    EXPECT_EQ("three levels", Value("Outer\\Inner\\Deepest"));
    EXPECT_EQ("named value", Value("Outer\\Inner", "Named"));
    EXPECT_EQ("It's quoted", Value("Outer\\Quoted Name"));
    std::string second;
    EXPECT_TRUE(ReadString(HKEY_LOCAL_MACHINE, "Second", "", &second));
    EXPECT_EQ("root", second);

    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Outer\\Inner", 0, KEY_READ, &key));
    // `size` is both input and output: 4 bytes are offered and a DWORD leaves it at 4, so the
    // second query can use it unchanged. '42' is read as decimal and '0x1F' as hexadecimal, 1 * 16
    // + 15 = 31.
    DWORD number = 0, size = 4, type = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Number", nullptr, &type, reinterpret_cast<LPBYTE>(&number), &size));
    EXPECT_EQ(42u, number);
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Hex", nullptr, &type, reinterpret_cast<LPBYTE>(&number), &size));
    EXPECT_EQ(31u, number);
    unsigned char bytes[8];
    // Set again because the number queries left 4 in it. '00FF10' is three bytes, 00, FF and 10,
    // so bytes[1] is FF.
    size = sizeof bytes;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Bytes", nullptr, &type, bytes, &size));
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
    ASSERT_EQ(3u, size);
    EXPECT_EQ(0xFF, bytes[1]);
    // The handle has to go before Unregister deletes this key, since Windows keeps a deleted key
    // alive until its last handle is closed.
    RegCloseKey(key);

    ASSERT_EQ(S_OK, registrar.Unregister(script, &error));
    EXPECT_TRUE(AllKeys(HKEY_CURRENT_USER).empty());
    EXPECT_TRUE(AllKeys(HKEY_LOCAL_MACHINE).empty());
}

// Leftovers of an earlier installation, a nested subkey and a named value, are planted below the
// ForceRemove key and must be gone after registering. Kept lies beside that key under the NoRemove
// parent, which shows that the clearing stops at Forced.
TEST(Registrar, ForceRemoveRebuildsAnExistingSubtree) {
    TempRegistry registry;
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, "Top\\Forced\\Stale\\Deeper", "", "old"));
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, "Top\\Forced", "stale value", "old"));
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, "Top\\Kept", "", "other program"));
    com_server::Registrar registrar;
    std::string error;
    const char* script = "HKCU { NoRemove Top { ForceRemove Forced = s 'new' { Fresh = s 'f' } } }";
    ASSERT_EQ(S_OK, registrar.Register(script, &error)) << error;
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Top\\Forced\\Stale"));
    EXPECT_EQ("<missing>", Value("Top\\Forced", "stale value"));
    EXPECT_EQ("new", Value("Top\\Forced"));
    EXPECT_EQ("f", Value("Top\\Forced\\Fresh"));
    EXPECT_EQ("other program", Value("Top\\Kept"));

    // Twice: the same tree, one copy of every key.
    const auto once = AllKeys(HKEY_CURRENT_USER);
    // This time Forced already holds Fresh from the first run, so it is cleared and written again;
    // the listing must come out equal.
    ASSERT_EQ(S_OK, registrar.Register(script, &error)) << error;
    EXPECT_EQ(once, AllKeys(HKEY_CURRENT_USER));
}

// Shows what each flag means for unregistering. NoRemove keeps the key itself but not the script's
// unflagged keys inside it: Nested stays while its Leaf goes. A plain key and a ForceRemove key
// are both removed.
TEST(Registrar, UnregisterKeepsNoRemoveKeysAndWhatOthersPutThere) {
    TempRegistry registry;
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, "Shared\\Someone Else", "", "theirs"));
    com_server::Registrar registrar;
    std::string error;
    const char* script =
        "HKCU {\n"
        "  NoRemove Shared {\n"
        "    Mine = s 'x' { Child }\n"
        "    NoRemove Nested { Leaf { val v = s '1' } }\n"
        "  }\n"
        "  Plain { Sub }\n"
        "  ForceRemove Forced\n"
        "}\n";
    ASSERT_EQ(S_OK, registrar.Register(script, &error)) << error;
    ASSERT_TRUE(KeyExists(HKEY_CURRENT_USER, "Shared\\Nested\\Leaf"));
    // Put there by someone else after registration, but below a key without NoRemove. The expected
    // list has no Plain, so removing a plain key takes its whole subtree, whoever wrote it.
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, "Plain\\Sub\\Added later", "", "z"));

    ASSERT_EQ(S_OK, registrar.Unregister(script, &error));
    std::vector<std::string> left = AllKeys(HKEY_CURRENT_USER);
    std::sort(left.begin(), left.end());  // the registry's own order of enumeration may differ
    // Shared and Nested stay for their NoRemove flag, Someone Else because the script does not
    // name it. Mine with its Child, Leaf, Plain and Forced are gone.
    EXPECT_EQ((std::vector<std::string>{"Shared", "Shared\\Nested", "Shared\\Someone Else"}), left);
    // Unregistering what is not there any more is not an error.
    EXPECT_EQ(S_OK, registrar.Unregister(script, &error));
}

// A key named to LeaveOnUnregister stays together with its subkeys, although the script would have
// it removed. Its sibling Mine goes as usual, so the exception does not spread to the rest of the
// parent.
TEST(Registrar, UnregistrationLeavesTheKeysItIsToldToLeave) {
    TempRegistry registry;
    com_server::Registrar registrar;
    std::string error;
    const char* script = "HKCU { NoRemove Shared { ForceRemove Forced { Sub } Mine } Plain }";
    ASSERT_EQ(S_OK, registrar.Register(script, &error)) << error;
    registrar.LeaveOnUnregister(HKEY_CURRENT_USER, "shared\\FORCED");  // without regard to case
    registrar.LeaveOnUnregister(HKEY_LOCAL_MACHINE, "Plain");          // another root's
    ASSERT_EQ(S_OK, registrar.Unregister(script, &error));
    std::vector<std::string> left = AllKeys(HKEY_CURRENT_USER);
    std::sort(left.begin(), left.end());
    // Sub was never named itself and stays through its parent. Plain is absent from the list
    // because the call that named it was for HKEY_LOCAL_MACHINE, and the root is part of the
    // match.
    EXPECT_EQ((std::vector<std::string>{"Shared", "Shared\\Forced", "Shared\\Forced\\Sub"}), left);
}

// Delete takes the key with its subtree while registering, and a key that does not exist is no
// error. App has no flag and survives, so only the named subkey is affected.
TEST(Registrar, DeleteRemovesAKeyOnRegistration) {
    TempRegistry registry;
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, "App\\Obsolete\\Sub", "", "old"));
    com_server::Registrar registrar;
    std::string error;
    ASSERT_EQ(S_OK, registrar.Register("HKCU { App { Delete Obsolete  Delete NeverWas } }", &error)) << error;
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "App\\Obsolete"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "App"));
}

// A replacement lands inside a quoted script value, so its quotes must be doubled first: o'brien
// goes in as o''brien and is read back as o'brien. The path with 100% in it shows that a percent
// sign brought in by a replacement does not start another variable, whereas one written in the
// script itself has to be given as %%.
TEST(Registrar, ReplacementsStandForTheirTextWithQuotesDoubled) {
    TempRegistry registry;
    // A name outside any one ANSI code page (Cyrillic, Japanese) is written exactly too.
    const std::vector<std::string> paths = {
        "/opt/tovarra/lib/libtovarra.so",
        "/home/o'brien/it's here/lib.so",
        "/tmp/''/x",
        "/tmp/100%/x",
        "C:\\Program Files\\Tovarra\\tovarra.dll",
        "C:\\\xD0\x9F\xD1\x83\xD0\xBB\xD1\x8C\xD1\x82\\O'Brien \xE6\x9D\xB1\xE4\xBA\xAC\\tovarra.dll"};
    // The registry is shared by all passes, so each registration must overwrite the Server values
    // of the path before it. The registrar is new each time and knows just one text for MODULE.
    for (const auto& path : paths) {
        com_server::Registrar registrar;
        registrar.AddReplacement("MODULE", com_server::DoubleQuotes(path));
        std::string error;
        ASSERT_EQ(S_OK, registrar.Register("HKCU { Server = s '%MODULE%' { val Copy = s '%MODULE%' } Pct = s '100%%' }",
                                           &error))
            << path << ": " << error;
        EXPECT_EQ(path, Utf8Value("Server"));
        EXPECT_EQ(path, Utf8Value("Server", "Copy"));
        EXPECT_EQ("100%", Value("Pct"));
    }
}

// What an update must record to undo a registration of the script: keys with their subtrees,
// the NoRemove containers (and a root that holds a value) by their own values only.
TEST(Registrar, ChangedKeysAreTheScriptsKeysAndItsContainersOwnValues) {
    com_server::Registrar registrar;
    std::vector<platform::ChangedKey> keys;
    std::string error;
    ASSERT_EQ(S_OK, registrar.ChangedKeys("HKCU {\n"
                                          "  val AtTheRoot = s 'x'\n"
                                          "  Plain { Inside }\n"
                                          "  NoRemove Shared {\n"
                                          "    ForceRemove Forced { Below }\n"
                                          "    Delete Old\n"
                                          "    NoRemove Nested { Leaf }\n"
                                          "    val Named = s '1'\n"
                                          "  }\n"
                                          "}\n"
                                          "HKLM { Second }\n",
                                          &keys, &error))
        << error;
    std::vector<std::string> listed;
    for (const auto& key : keys)
        listed.push_back(std::string(key.root == HKEY_CURRENT_USER ? "HKCU" : "HKLM") + "\\" + key.path +
                         (key.withSubkeys ? " with subkeys" : " own values"));
    // Inside and Below are not listed, since the entry of the key above them covers its subtree.
    // Old is listed although the script deletes it, because registering would destroy what it
    // held. The root's entry has an empty path and follows the keys below it; HKLM holds no value
    // of its own and gets no such entry.
    EXPECT_EQ((std::vector<std::string>{"HKCU\\Plain with subkeys", "HKCU\\Shared own values",
                                        "HKCU\\Shared\\Forced with subkeys", "HKCU\\Shared\\Old with subkeys",
                                        "HKCU\\Shared\\Nested own values", "HKCU\\Shared\\Nested\\Leaf with subkeys",
                                        "HKCU\\ own values", "HKLM\\Second with subkeys"}),
              listed);
    // A vector not used before, so that its being empty at the end shows the failed call added
    // nothing.
    std::vector<platform::ChangedKey> none;
    EXPECT_EQ(E_FAIL, registrar.ChangedKeys("HKCU {\n  A = q 'x'\n}\n", &none, &error));
    EXPECT_EQ(0u, error.find("line 2:")) << error;
    EXPECT_TRUE(none.empty());
}

// What an installer writing the script's keys itself is given: each key before its subkeys, with
// its flag and its values (the default first), replacements made.
TEST(Registrar, DescribeListsEachKeyWithItsFlagAndValues) {
    // The listing is flat: one line is built from each key's path, flags and values and compared
    // with the expected text. A word in a block that is not introduced by `val` is a subkey, so
    // Empty gets an entry and makes App a key with subkeys.
    com_server::Registrar registrar;
    registrar.AddReplacement("MODULE", "C:\\m.dll");
    std::vector<com_server::ScriptKey> keys;
    std::string error;
    ASSERT_EQ(S_OK, registrar.Describe("HKCU {\n"
                                       "  App = s 'Title' { val Path = s '%MODULE%' val Count = d 7 Empty }\n"
                                       "  NoRemove Shared { ForceRemove Forced { Below = b 'A0FF' } Delete Old }\n"
                                       "}\n",
                                       &keys, &error))
        << error;
    std::vector<std::string> listed;
    for (const auto& key : keys) {
        std::string line = key.path;
        if (key.noRemove) line += " noremove";
        if (key.forceRemove) line += " forceremove";
        if (key.deletes) line += " delete";
        if (key.hasSubkeys) line += " subkeys";
        for (const auto& value : key.values)
            line += " [" + value.name + "]" + std::to_string(value.type) + ":" + std::to_string(value.data.size());
        listed.push_back(line);
    }
    // Each value reads [name]type:size, where the types are the registry's own numbers: 1 for
    // text, 3 for binary, 4 for a 32-bit number. Text is counted without a terminator, so 'Title'
    // gives 5 and the replaced C:\m.dll gives 8; 'A0FF' is 2 bytes.
    EXPECT_EQ((std::vector<std::string>{"App subkeys []1:5 [Path]1:8 [Count]4:4", "App\\Empty",
                                        "Shared noremove subkeys", "Shared\\Forced forceremove subkeys",
                                        "Shared\\Forced\\Below []3:2", "Shared\\Old delete"}),
              listed);
    // The default value comes first, which puts Path at index 1. The backslash and colon of the
    // replacement arrive unchanged.
    EXPECT_EQ("C:\\m.dll", keys[0].values[1].data);
    EXPECT_EQ(HKEY_CURRENT_USER, keys[0].root);
    std::vector<com_server::ScriptKey> none;
    EXPECT_EQ(E_FAIL, registrar.Describe("HKCU {\n  A = s '%NOSUCH%'\n}\n", &none, &error));
    EXPECT_EQ(0u, error.find("line 2:")) << error;
}

// One faulty script with what its refusal must say: the message has to begin with `line`, counted
// from 1, and contain the fragment `says`. `what` becomes the test's name, so it must be unique
// and made of letters, digits and spaces.
struct BadScript {
    const char* what;
    const char* script;
    unsigned line;
    const char* says;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadScript; without it a failure would show the struct as raw bytes.
void PrintTo(const BadScript& s, std::ostream* os) { *os << s.what; }

class RegistrarSyntax : public ::testing::TestWithParam<BadScript> {};

// Several scripts have a good `HKCU { A }` before the mistake. As the registry must still be empty
// afterwards, the whole script has to be parsed before the first key is written. Unregister must
// refuse the same scripts.
TEST_P(RegistrarSyntax, IsRefusedWithTheLineAndChangesNothing) {
    TempRegistry registry;
    com_server::Registrar registrar;
    registrar.AddReplacement("MODULE", "/m.so");
    std::string error;
    EXPECT_EQ(E_FAIL, registrar.Register(GetParam().script, &error));
    EXPECT_EQ(0u, error.find("line " + std::to_string(GetParam().line) + ":")) << error;
    EXPECT_NE(std::string::npos, error.find(GetParam().says)) << error;
    EXPECT_TRUE(AllKeys(HKEY_CURRENT_USER).empty());
    EXPECT_EQ(E_FAIL, registrar.Unregister(GetParam().script, &error));
}

INSTANTIATE_TEST_SUITE_P(
    Registrar, RegistrarSyntax,
    ::testing::Values(
        BadScript{"unknown root", "HKCU { A }\nHKXX { B }\n", 2, "root key"},
        BadScript{"root that only begins with a root name", "HKCU { A }\nHKCRX { B }\n", 2, "root key"},
        BadScript{"missing open brace", "HKCU\nA\n", 2, "expected '{'"},
        BadScript{"unclosed block", "HKCU {\n  A {\n    B\n", 3, "expected '}'"},
        BadScript{"unclosed quote", "HKCU {\n  A = s 'text\n}\n", 2, "closing quote"},
        BadScript{"missing type", "HKCU {\n\n  A = 'text'\n}\n", 3, "value type"},
        BadScript{"unknown type", "HKCU {\n  A = q 'text'\n}\n", 2, "value type"},
        BadScript{"missing value", "HKCU {\n  A = s\n}\n", 2, "expected the value"},
        BadScript{"val without equals", "HKCU {\n  K {\n    val Name\n  }\n}\n", 4, "expected '='"},
        BadScript{"val with subkeys", "HKCU {\n  K { val N = s 'x' { Sub } }\n}\n", 2, "cannot have subkeys"},
        BadScript{"bad number", "HKCU {\n  K { val N = d 'twelve' }\n}\n", 2, "not a number"},
        BadScript{"number too big", "HKCU { K { val N = d '4294967296' } }", 1, "32 bits"},
        BadScript{"odd binary", "HKCU {\n K { val N = b 'ABC' } }", 2, "even number"},
        BadScript{"unknown variable", "HKCU {\n  A = s '%NOSUCH%'\n}\n", 2, "unknown variable"},
        BadScript{"lone percent", "HKCU {\n  A = s '50%'\n}\n", 2, "closing '%'"},
        BadScript{"stray closing brace", "HKCU { A }\n}\n", 2, "root key"},
        BadScript{"delete with value", "HKCU {\n  Delete A = s 'x'\n}\n", 2, "Delete"},
        BadScript{"flag without name", "HKCU {\n  NoRemove\n}\n", 3, "key name"},
        BadScript{"empty quoted key name", "HKCU {\n  A {\n    '' = s 'x'\n  }\n}\n", 3, "empty a key name"},
        BadScript{"backslash key name", "HKCU {\n  ForceRemove '\\'\n}\n", 2, "only backslashes"},
        BadScript{"unquoted backslashes", "HKCU {\n  A {\n    \\\\ { B }\n  }\n}\n", 3, "only backslashes"},
        BadScript{"delete backslashes", "HKCU {\n\n  Delete '\\\\\\'\n}\n", 3, "only backslashes"},
        BadScript{"leading backslash", "HKCU {\n  ForceRemove \\Software\n}\n", 2, "an empty name in the path"},
        BadScript{"trailing backslash", "HKCU {\n  A {\n    'B\\' = s 'x'\n  }\n}\n", 3, "an empty name"},
        BadScript{"doubled backslash", "HKCU {\n  Delete A\\\\B\n}\n", 2, "an empty name in the path 'A\\\\B'"}),
    [](const ::testing::TestParamInfo<BadScript>& info) {
        // GoogleTest takes only letters, digits and underscores in a parameter's name, so the
        // spaces of the description are replaced.
        std::string name = info.param.what;
        for (auto& c : name)
            if (c == ' ') c = '_';
        return name;
    });

// In the Windows registry an empty subkey name means the open key itself. Were '\' reduced to
// nothing, ForceRemove or Delete would act on the whole of HKEY_CURRENT_USER, so a key is planted
// there and must outlive both registering and unregistering.
TEST(Registrar, AKeyNamedOnlyByBackslashesNeverTouchesItsRoot) {
    TempRegistry registry;
    ASSERT_EQ(ERROR_SUCCESS, WriteString(HKEY_CURRENT_USER, "Precious", "", "kept"));
    com_server::Registrar registrar;
    std::string error;
    for (const char* script : {"HKCU {\n  ForceRemove '\\' { A }\n}\n", "HKCU {\n  Delete '\\'\n}\n"}) {
        // Adds the script to the message of any failure in this pass, since the checks do not say
        // which of the two was running.
        SCOPED_TRACE(script);
        EXPECT_EQ(E_FAIL, registrar.Register(script, &error));
        EXPECT_EQ(0u, error.find("line 2:")) << error;
        EXPECT_EQ(E_FAIL, registrar.Unregister(script, &error));
        EXPECT_EQ("kept", Value("Precious"));
    }
}

// Keys nested `levels` deep below HKCU.
std::string NestedScript(int levels) {
    // The root's own braces are not counted: NestedScript(2) opens HKCU and two keys K, then
    // closes all three blocks.
    std::string script = "HKCU\n{\n";
    for (int i = 0; i < levels; ++i) script += "K {\n";
    for (int i = 0; i < levels; ++i) script += "}\n";
    return script + "}\n";
}

// Tests both sides of the limit, 512 levels accepted and 513 refused, so a comparison that is off
// by one fails in one direction or the other.
TEST(Registrar, KeysNestAsDeepAsTheRegistryAllowsAndNoDeeper) {
    TempRegistry registry;
    com_server::Registrar registrar;
    std::string error;
    EXPECT_EQ(S_OK, registrar.Register(NestedScript(512), &error)) << error;
    EXPECT_EQ(E_FAIL, registrar.Register(NestedScript(512 + 1), &error));
    EXPECT_NE(std::string::npos, error.find("nested deeper than 512")) << error;
}

// None of these 600 blocks is closed. The message must still be about depth, so the limit has to
// be applied while descending, before the end of the script is reached and a missing '}' could be
// reported.
TEST(Registrar, NestingDeeperThanRegistryKeysCanGoIsRefused) {
    TempRegistry registry;
    std::string script = "HKCU\n{\n";
    for (int i = 0; i < 600; ++i) script += "K {\n";
    com_server::Registrar registrar;
    std::string error;
    EXPECT_EQ(E_FAIL, registrar.Register(script, &error));
    EXPECT_NE(std::string::npos, error.find("nested deeper than 512")) << error;
}

TEST(Registrar, TheLineIsThatOfTheScriptAsWrittenAfterAMultiLineReplacement) {
    TempRegistry registry;
    com_server::Registrar registrar;
    registrar.AddReplacement("TWO", "a\nb");
    std::string error;
    EXPECT_EQ(E_FAIL, registrar.Register("HKCU {\n  K = s '%TWO%'\n  Bad = x 'y'\n}\n", &error));
    EXPECT_EQ(0u, error.find("line 3:")) << error;
}

// The syntax here is correct, so the fault appears only when the second key is written. In
// contrast to a refused script, what came before it stays: First exists and is not rolled back,
// and Third is never reached.
TEST(Registrar, RegistrationStopsAtTheFirstFailingRegistryCall) {
    TempRegistry registry;
    com_server::Registrar registrar;
    std::string error;
#ifdef _WIN32
    // A key name longer than the registry's 255 characters cannot be stored (the system says so
    // in its own words: Wine answers ERROR_MORE_DATA).
    const std::string bad = std::string(300, 'k');
#else
    // A key name with a control character cannot be stored.
    const std::string bad = "Bad\x01Name";
    const HRESULT refused = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
#endif
    const HRESULT hr = registrar.Register("HKCU {\n  First\n  '" + bad + "'\n  Third\n}\n", &error);
#ifdef _WIN32
    EXPECT_TRUE(FAILED(hr)) << hr;
#else
    EXPECT_EQ(refused, hr);
#endif
    EXPECT_EQ(0u, error.find("line 3:")) << error;
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "First"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Third"));
}

}  // namespace
