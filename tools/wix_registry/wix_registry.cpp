// The registration as Registry rows. The script is read by the module's own registrar, so the
// package writes exactly the keys regsvr32 would; the categories and the type library are
// written as the system's category manager and RegisterTypeLib write them.
#include "tools/wix_registry/wix_registry.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>

#include "module/com_server.h"
#include "module/registrar.h"
#include "platform/winapi/ole32/guid_text.h"
#include "platform/winapi/oleaut32/idl_reader.h"
#include "tovarra/tovarra.h"

namespace wixreg {
namespace {

// Stands for %MODULE% while the rows are checked; it becomes the installed file's short path
// ([!fileid]), as the registrar records the server by its short path.
const char kModuleMarker[] = "\x01MODULE\x01";

bool SameWord(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The subtrees of HKEY_CLASSES_ROOT that 64-bit Windows keeps once per view; the rest of it
// both views share.
bool InEachView(const std::string& path) {
    const std::string top = path.substr(0, path.find('\\'));
    for (const char* redirected : {"CLSID", "Interface", "DirectShow", "Media Type", "MediaFoundation"})
        if (SameWord(top, redirected)) return true;
    return false;
}

// Text the installer writes as it stands: printable ASCII without brackets (which its formatting
// reads as references). The module marker becomes the file reference.
bool Formatted(const std::string& text, const std::string& what, std::string* out, std::string* error) {
    out->clear();
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, sizeof kModuleMarker - 1, kModuleMarker) == 0) {
            *out += std::string("[!") + kModuleFileId + "]";
            i += sizeof kModuleMarker - 1;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7E || c == '[' || c == ']') {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", c);
            *error = what + " holds the character " + code + ", which the installer would not write as it stands";
            return false;
        }
        out->push_back(static_cast<char>(c));
        ++i;
    }
    return true;
}

bool ValueRow(const std::string& key, const com_server::ScriptValue& value, Row* row, std::string* error) {
    row->key = key;
    const std::string where =
        "the value " + (value.name.empty() ? std::string("(default)") : value.name) + " of " + key;
    if (!Formatted(value.name, "the name of " + where, &row->name, error)) return false;
    if (row->name == "+" || row->name == "-" || row->name == "*") {
        *error = where + ": the installer takes this name for an action on the key";
        return false;
    }
    if (value.type == REG_SZ) {
        row->type = "string";
        if (!Formatted(value.data, where, &row->value, error)) return false;
        // A text beginning with '#' is a number to the installer.
        if (!row->value.empty() && row->value[0] == '#') {
            *error = where + " begins with '#', which the installer reads as a number";
            return false;
        }
    } else if (value.type == REG_DWORD && value.data.size() == 4) {
        uint32_t number = 0;
        std::memcpy(&number, value.data.data(), 4);
        row->type = "integer";
        row->value = std::to_string(static_cast<int32_t>(number));
    } else if (value.type == REG_BINARY) {
        row->type = "binary";
        for (unsigned char byte : value.data) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", byte);
            row->value += hex;
        }
    } else {
        *error = where + " has a type the installer does not write";
        return false;
    }
    return true;
}

void KeyAction(const std::string& key, const char* action, std::vector<Row>* rows) {
    rows->push_back(Row{key, action, std::string(), std::string()});
}

// The script's keys in the part: every value, empty keys made, and each removable key whose
// parents are all shared containers (NoRemove) deleted with its subtree on removal, as
// unregistration deletes it. A ForceRemove key is not emptied before it is written: the package
// writes every value it holds, and nothing else is expected below it.
bool ScriptRows(const std::string& script, Part part, std::vector<Row>* rows, std::string* error) {
    com_server::Registrar registrar;
    registrar.AddReplacement("MODULE", kModuleMarker);
    std::vector<com_server::ScriptKey> keys;
    std::string why;
    if (FAILED(registrar.Describe(script, &keys, &why))) {
        *error = "the registration script, " + why;
        return false;
    }
    std::map<std::string, bool> containers;  // each key's path: whether it and its parents are NoRemove
    for (const auto& key : keys) {
        std::string path;
        if (!Formatted(key.path, "the key " + key.path, &path, error)) return false;
        if (key.root != HKEY_CLASSES_ROOT) {
            *error =
                "the registration script writes " + path + " outside HKEY_CLASSES_ROOT, which this package does not";
            return false;
        }
        if (key.deletes) {
            *error = "the registration script deletes " + path + " when registering, which a package cannot do";
            return false;
        }
        // Below the nearest key of the script above it (a name may hold backslashes), or the root.
        bool topmost = true;
        for (size_t slash = path.rfind('\\'); slash != std::string::npos && slash > 0;
             slash = path.rfind('\\', slash - 1)) {
            const auto parent = containers.find(path.substr(0, slash));
            if (parent == containers.end()) continue;
            topmost = parent->second;
            break;
        }
        containers[path] = topmost && key.noRemove;
        if ((part == Part::Shared) == InEachView(path)) continue;
        for (const auto& value : key.values) {
            Row row;
            if (!ValueRow(path, value, &row, error)) return false;
            rows->push_back(row);
        }
        if (key.values.empty() && !key.hasSubkeys && !key.noRemove) KeyAction(path, "+", rows);
        if (topmost && !key.noRemove) KeyAction(path, "-", rows);
    }
    return true;
}

// The category manager records each implemented category as an empty key below the class.
void CategoryRows(Part part, std::vector<Row>* rows) {
    if (part == Part::Shared) return;
    const std::string container = "CLSID\\" + platform::GuidText(CLSID_Receiver) + "\\Implemented Categories";
    for (size_t i = 0; i < com_server::kReceiverCategoryCount; ++i)
        KeyAction(container + "\\" + platform::GuidText(com_server::kReceiverCategories[i]), "+", rows);
    KeyAction(container, "-", rows);
}

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// What RegisterTypeLib writes for the library: its version key with the title, the flags (none:
// it is neither restricted, a control nor hidden) and the help folder (the module's), shared by
// both views, and below it the path per pointer width. It enters no Interface keys for
// interfaces that are neither dual nor oleautomation, which ours are not.
bool TypeLibraryRows(const std::string& idl, Part part, std::vector<Row>* rows, std::string* error) {
    platform::IdlLibrary library;
    std::string why;
    if (!platform::ReadIdl(idl, &library, &why)) {
        *error = "the interface description, " + why;
        return false;
    }
    const std::string version = "TypeLib\\" + platform::GuidText(library.libid) + "\\" + Hex(library.majorVersion) +
                                "." + Hex(library.minorVersion);
    Row row;
    if (part == Part::Shared) {
        const com_server::ScriptValue title{std::string(), REG_SZ,
                                            library.helpString.empty() ? library.name : library.helpString};
        if (!ValueRow(version, title, &row, error)) return false;
        rows->push_back(row);
        rows->push_back(Row{version + "\\FLAGS", std::string(), "string", "0"});
        rows->push_back(Row{version + "\\HELPDIR", std::string(), "string", std::string("[") + kModuleFolderId + "]"});
        KeyAction(version, "-", rows);
        return true;
    }
    const char* width = part == Part::View64 ? "win64" : "win32";
    rows->push_back(Row{version + "\\" + Hex(library.lcid) + "\\" + width, std::string(), "string",
                        std::string("[#") + kModuleFileId + "]"});
    return true;
}

std::string Xml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace

bool RegistrationRows(const std::string& script, const std::string& idl, Part part, std::vector<Row>* rows,
                      std::string* error) {
    rows->clear();
    if (!ScriptRows(script, part, rows, error)) return false;
    CategoryRows(part, rows);
    return TypeLibraryRows(idl, part, rows, error);
}

std::string WixInclude(const std::vector<Row>& rows, const std::string& comment) {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- " + comment +
                      " -->\n<Include xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n";
    bool keyPath = false;
    for (const auto& row : rows) {
        out += "  <RegistryValue Root=\"HKCR\" Key=\"" + Xml(row.key) + "\"";
        if (!row.name.empty()) out += " Name=\"" + Xml(row.name) + "\"";
        // A key action has no value; the type is only there because the element needs one.
        out +=
            " Type=\"" + (row.type.empty() ? std::string("string") : row.type) + "\" Value=\"" + Xml(row.value) + "\"";
        if (!keyPath && !row.type.empty()) {
            out += " KeyPath=\"yes\"";
            keyPath = true;
        }
        out += "/>\n";
    }
    return out + "</Include>\n";
}

}  // namespace wixreg
