// The tool's own settings, through the settings store the module uses too.
#include "tools/cli/tool_settings.h"

#include <filesystem>
#include <system_error>

#include "hostlibs/gorvik/gorvik.h"
#include "tools/cli/store_check.h"

namespace cli {

bool RememberedKeyFile(std::string* path) {
    std::string value;
    if (!GV_GetTStringA(kToolSection, kKeyFileKey, &value) || value.empty()) return false;
    *path = value;
    return true;
}

bool RememberKeyFile(const std::string& path, std::string* error, std::string* saved) {
    std::error_code ec;
    std::string absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
    if (ec || absolute.empty()) absolute = path;
    if (saved != nullptr) *saved = absolute;
    std::string current;
    if (RememberedKeyFile(&current) && current == absolute) return true;  // nothing to write
    if (GV_SetTStringA(kToolSection, kKeyFileKey, &absolute)) return true;
    const std::string settings = SettingsFile();
    const std::string why = WhyNotWritten(settings);
    *error = "the settings file " + settings + " was not written: " + (why.empty() ? "it could not be written" : why);
    return false;
}

}  // namespace cli
