// Where the settings store keeps its file: $TOVARRA_SETTINGS when that is set, else settings.ini
// in Tovarra's folder of the user's configuration. The store and the tool that reports on it
// both ask here, so they never disagree.
#pragma once

#include <string>

#include "platform/file_store.h"

namespace gorvik {

// The settings file's name, worked out anew on every call; empty when no location can be found.
inline std::string SettingsFilePath() {
    namespace files = platform::files;
    const std::string named = files::PathFromEnvironment("TOVARRA_SETTINGS");
    if (!named.empty()) return named;
    const std::string base = files::UserConfigDirectory();
    if (base.empty()) return std::string();
    return base + "/" + files::ApplicationFolderName() + "/settings.ini";
}

}  // namespace gorvik
