// The Windows packages' registry rows: which view each key belongs to, what removal deletes, the
// module's path as the installer's file reference, and scripts a package cannot write as they are.
#include "tools/wix_registry/wix_registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Turns registration scripts and the library's description into registry rows through
// wixreg::RegistrationRows and checks which rows come out for each part of the package. Lines
// flattens the rows into text so that Has can look for a whole row at once. In that text the name
// "-" marks a key deleted on removal and "+" a key that is only created. The last, parameterized
// test takes scripts that must be refused and looks for the reason in the error.
std::string Read(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Gives "key [name] type value". A row without type and value ends in two spaces, as in "App\Own
// [-]  ", and the expected texts must keep them.
std::vector<std::string> Lines(const std::vector<wixreg::Row>& rows) {
    std::vector<std::string> lines;
    for (const auto& row : rows) lines.push_back(row.key + " [" + row.name + "] " + row.type + " " + row.value);
    return lines;
}

// Compares whole lines, so looking for "CLSID [-]  " is not satisfied by the deletion of a key
// below CLSID.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

const char kClass[] = "CLSID\\{4D2B7A03-58C3-4E61-A0F2-3C9E15B7D804}";
const char kLibrary[] = "TypeLib\\{4D2B7A01-58C3-4E61-A0F2-3C9E15B7D804}\\1.0";

// The module's own script and description: the class keys in each view, the rest shared.
TEST(WixRegistry, TheModulesKeysGoToTheirViews) {
    const std::string script = Read(TOVARRA_RECEIVER_RGS), idl = Read(TOVARRA_IDL);
    std::vector<wixreg::Row> shared, view32, view64;
    std::string error;
    ASSERT_TRUE(wixreg::RegistrationRows(script, idl, wixreg::Part::Shared, &shared, &error)) << error;
    ASSERT_TRUE(wixreg::RegistrationRows(script, idl, wixreg::Part::View32, &view32, &error)) << error;
    ASSERT_TRUE(wixreg::RegistrationRows(script, idl, wixreg::Part::View64, &view64, &error)) << error;
    // rfind with position 0 tests for a prefix: it answers 0 only when the key begins with the
    // text.
    for (const auto& row : shared) EXPECT_NE(0u, row.key.rfind("CLSID\\", 0)) << row.key;
    for (const auto& row : view64) EXPECT_TRUE(row.key.rfind("CLSID\\", 0) == 0 || row.key.rfind(kLibrary, 0) == 0);
    const auto s = Lines(shared), v32 = Lines(view32), v64 = Lines(view64);
    EXPECT_TRUE(Has(s, "Tovarra.Receiver\\CurVer [] string Tovarra.Receiver.1"));
    EXPECT_TRUE(Has(s, "Tovarra.Receiver [-]  "));
    EXPECT_TRUE(Has(s, std::string(kLibrary) + "\\HELPDIR [] string [INSTALLDIR]"));
    // In the installer's formatted text, [!file] stands for a file's short path and [#file] for
    // its full one: the class's server is registered with the first, the type library with the
    // second.
    EXPECT_TRUE(Has(v64, std::string(kClass) + "\\InprocServer32 [] string [!tovarra.dll]"));
    EXPECT_TRUE(Has(v64, std::string(kClass) + " [-]  "));
    EXPECT_TRUE(
        Has(v64, std::string(kClass) + "\\Implemented Categories\\{B71C0E53-6A3F-4D09-9E84-27F5C1D3A6E0} [+]  "));
    EXPECT_TRUE(Has(v64, std::string(kLibrary) + "\\409\\win64 [] string [#tovarra.dll]"));
    EXPECT_TRUE(Has(v32, std::string(kLibrary) + "\\409\\win32 [] string [#tovarra.dll]"));
    // The containers other programs share are never deleted.
    EXPECT_FALSE(Has(v64, "CLSID [-]  "));
    EXPECT_FALSE(Has(s, "Component Categories [-]  "));
    // The first row with a value becomes the component's key path.
    const std::string include = wixreg::WixInclude(view64, "rows");
    EXPECT_NE(std::string::npos, include.find("Key=\"" + std::string(kClass) +
                                              "\" Type=\"string\" Value=\"Receiver Class\" KeyPath=\"yes\""))
        << include;
}

// Only the topmost removable key is deleted on removal: what is below goes with it.
TEST(WixRegistry, RemovalDeletesTheTopmostRemovableKeys) {
    const std::string idl = Read(TOVARRA_IDL);
    std::vector<wixreg::Row> rows;
    std::string error;
    // App is marked NoRemove, so deletion starts one level down at App\Own, which takes Sub and
    // Empty with it. Top has no mark and is removable itself.
    ASSERT_TRUE(wixreg::RegistrationRows(
        "HKCR { NoRemove App { ForceRemove Own = s 'a' { Sub = s 'b' { Empty } } } Top { val N = d 5 } }", idl,
        wixreg::Part::Shared, &rows, &error))
        << error;
    const auto lines = Lines(rows);
    EXPECT_TRUE(Has(lines, "App\\Own [-]  "));
    // Empty has no value that would bring the key into being, so it needs a row of its own.
    EXPECT_TRUE(Has(lines, "App\\Own\\Sub\\Empty [+]  "));
    EXPECT_TRUE(Has(lines, "Top [N] integer 5"));
    EXPECT_TRUE(Has(lines, "Top [-]  "));
    EXPECT_FALSE(Has(lines, "App [-]  "));
    EXPECT_FALSE(Has(lines, "App\\Own\\Sub [-]  "));
}

// A script that must be refused: what names the case in the test's output, and says is a piece of
// the error expected for it.
struct Refused {
    const char* what;
    const char* script;
    const char* says;
};

// GoogleTest finds this by argument type; without it a failing case would be printed as the raw
// bytes of the struct.
void PrintTo(const Refused& r, std::ostream* os) { *os << r.what; }

class WixRegistryRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(WixRegistryRefuses, AScriptAPackageCannotWriteAsItIs) {
    std::vector<wixreg::Row> rows;
    std::string error;
    EXPECT_FALSE(wixreg::RegistrationRows(GetParam().script, Read(TOVARRA_IDL), wixreg::Part::Shared, &rows, &error));
    EXPECT_NE(std::string::npos, error.find(GetParam().says)) << error;
}

// Several of these would change meaning in a package: the installer expands text in brackets (0x5B
// is the opening one), reads a leading '#' in a registry value as the mark of a number, and takes
// the name "-" as an order to delete the key.
INSTANTIATE_TEST_SUITE_P(WixRegistry, WixRegistryRefuses,
                         ::testing::Values(Refused{"another root", "HKLM { Software }", "outside HKEY_CLASSES_ROOT"},
                                           Refused{"a deletion", "HKCR { App { Delete Old } }", "deletes App\\Old"},
                                           Refused{"a bracket", "HKCR { App = s 'a [b]' }", "0x5B"},
                                           Refused{"a number sign first", "HKCR { App = s '#1' }", "begins with '#'"},
                                           Refused{"a key action's name", "HKCR { App { val - = s 'x' } }",
                                                   "action on the key"},
                                           Refused{"a syntax error", "HKCR { App = q 'x' }", "line 1:"}),
                         [](const ::testing::TestParamInfo<Refused>& info) {
                             // Test names may hold only letters, digits and underscores, so "a key
                             // action's name" becomes "a_key_action_s_name". A new case with other
                             // punctuation in its what needs that replaced here too, and two cases
                             // must not end up with the same name.
                             std::string name = info.param.what;
                             for (auto& c : name)
                                 if (c == ' ' || c == '\'') c = '_';
                             return name;
                         });

}  // namespace
