// The tool's own settings, through the settings store the module uses too.
#include "tools/cli/tool_settings.h"

#include <filesystem>
#include <system_error>

#include "hostlibs/gorvik/gorvik.h"
#include "platform/file_path.h"
#include "platform/text.h"
#include "tools/cli/store_check.h"

namespace cli {

bool RememberedKeyFile(std::string* path) {
    std::string value;
    if (!GV_GetTStringA(kToolSection, kKeyFileKey, &value) || value.empty()) return false;
    *path = platform::NarrowToFileName(value);
    return true;
}

bool RememberKeyFile(const std::string& path, std::string* error, std::string* saved) {
    std::error_code ec;
    std::string absolute = platform::FsName(std::filesystem::absolute(platform::FsPath(path), ec).lexically_normal());
    if (ec || absolute.empty()) absolute = path;
    if (saved != nullptr) *saved = absolute;
    std::string current;
    if (RememberedKeyFile(&current) && current == absolute) return true;  // nothing to write
    // The settings store takes narrow text (the ANSI code page on Windows): a name with characters
    // outside it goes as its short form, and one without a short form cannot be kept.
    std::string narrow;
    if (!platform::FileNameToNarrow(absolute, &narrow)) {
        *error = "its name has characters outside the code page of the settings file's text, and no short name";
        return false;
    }
    if (saved != nullptr) *saved = platform::NarrowToFileName(narrow);
    if (GV_SetTStringA(kToolSection, kKeyFileKey, &narrow)) return true;
    *error = SettingsNotWrittenText();
    return false;
}

}  // namespace cli
