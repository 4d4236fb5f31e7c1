// The registrar: interprets registration scripts (nested keys in braces, NoRemove, ForceRemove,
// Delete, val NAME = s 'TEXT', default values, %VARIABLE% replacements) against the registry.
// Scripts and replacements are UTF-8 text on every system, so a file name keeps every character.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry_update.h"
#include "tovarra/wintypes.h"

namespace com_server {

// One key of a script as registering it leaves the key, for an installer that writes the same keys
// itself: its path below its root, how registering and unregistering treat it, and its values.
struct ScriptValue {
    std::string name;  // empty: the default value
    DWORD type = REG_SZ;
    std::string data;  // UTF-8 text (REG_SZ), four bytes (REG_DWORD) or the bytes (REG_BINARY)
};
struct ScriptKey {
    HKEY root = nullptr;
    std::string path;
    bool noRemove = false;     // a shared container: unregistering leaves it
    bool forceRemove = false;  // registering deletes it with its subtree first
    bool deletes = false;      // a Delete entry: registering deletes the key and writes nothing
    bool hasSubkeys = false;
    std::vector<ScriptValue> values;  // its default value first, then its named values in order
};

class Registrar {
public:
    // %NAME% in the script is replaced by the text given here, as it stands (a value that goes
    // inside a quoted name must have its single quotes doubled already); %% is a single %.
    void AddReplacement(const std::string& name, const std::string& text);

    // Unregister leaves root\path (a key of the script, named from its root as the script names
    // it, without regard to ASCII case) and everything below it. Registration is not affected.
    void LeaveOnUnregister(HKEY root, const std::string& path);

    // Register mode creates every key and value (a ForceRemove key is first deleted with its
    // subtree); unregister mode deletes every key not marked NoRemove, with its subtree.
    // The whole script is read before the registry is touched: a syntax error changes nothing
    // and gives E_FAIL with *error naming the line. Registration stops at the first failing
    // registry call and returns its HRESULT; unregistration carries on past failures.
    HRESULT Register(const std::string& script, std::string* error);
    HRESULT Unregister(const std::string& script, std::string* error);

    // The keys that registering the script changes, for an update that must be able to put them
    // back: each key not marked NoRemove (and each key a Delete entry names) with its subtree, and
    // each NoRemove key by its own values only, as such keys are containers other programs share
    // (HKEY_CLASSES_ROOT\CLSID holds every class of the system). The script is read as Register
    // reads it, so a syntax error gives E_FAIL here, with *error naming the line.
    HRESULT ChangedKeys(const std::string& script, std::vector<platform::ChangedKey>* keys, std::string* error);

    // Every key of the script, each before its subkeys, in the script's order. The script is read
    // as Register reads it (with the replacements), so a syntax error gives E_FAIL here, with
    // *error naming the line.
    HRESULT Describe(const std::string& script, std::vector<ScriptKey>* keys, std::string* error);

private:
    HRESULT Run(const std::string& script, bool registering, std::string* error);

    std::map<std::string, std::string> m_replacements;
    std::vector<std::pair<HKEY, std::string>> m_left;  // what unregistration leaves
};

// The text a replacement needs to stand inside a quoted name: every ' doubled.
std::string DoubleQuotes(const std::string& text);

}  // namespace com_server
