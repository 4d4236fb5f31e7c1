// What the module's DllRegisterServer writes, as the registry rows of a Windows Installer package:
// the registration script's keys (read by the module's own registrar), the implemented categories
// and the type library's keys, for packages that write the registration themselves instead of
// calling DllRegisterServer.
#pragma once

#include <string>
#include <vector>

namespace wixreg {

// The keys both registry views of 64-bit Windows share (ProgIDs, component categories, the type
// library) are one part; the class keys of each view (the 32-bit view of a 32-bit package's
// components, the 64-bit view of a 64-bit package's) are another, the same for both but for the
// type library's path, which is entered per pointer width.
enum class Part { Shared, View32, View64 };

// One row of the package's Registry table below HKEY_CLASSES_ROOT. name "+" (with no value)
// creates an empty key on installation, "-" deletes the key with its subtree on removal.
struct Row {
    std::string key;
    std::string name;  // empty: the default value
    std::string type;  // "string", "integer" or "binary"; empty for "+" and "-"
    std::string value;
};

// The installer's names for what the rows refer to: the module's File and its folder's Directory.
inline constexpr char kModuleFileId[] = "tovarra.dll";
inline constexpr char kModuleFolderId[] = "INSTALLDIR";

// The rows of one part, made from the registration script and the interface description. False
// with *error when the script asks for what a package cannot write as it is (a root other than
// HKEY_CLASSES_ROOT, a Delete entry, text that the installer's formatting would change) or either
// text cannot be read.
bool RegistrationRows(const std::string& script, const std::string& idl, Part part, std::vector<Row>* rows,
                      std::string* error);

// The rows as a WiX include of RegistryValue elements, to be placed in one component; the first
// row with a value is its key path.
std::string WixInclude(const std::vector<Row>& rows, const std::string& comment);

}  // namespace wixreg
