// Where the settings store keeps its file: $TOVARRA_SETTINGS when that is set, else settings.ini
// in Tovarra's folder of the user's configuration. The store and the tool that reports on it
// both ask here, so they never disagree. A relative $TOVARRA_SETTINGS is not used: the folder the
// host happens to run in would choose its settings.
#pragma once

#include <string>

#include "platform/file_store.h"

namespace gorvik {

constexpr const char* kSettingsVariable = "TOVARRA_SETTINGS";

// The settings file's name, worked out anew on every call; empty when no location can be found
// or $TOVARRA_SETTINGS is relative. Names past the part that exists are normalised, so that
// "dir/missing/../settings.ini" is read and written as "dir/settings.ini".
inline std::string SettingsFilePath() {
    namespace files = platform::files;
    const std::string named = files::PathFromEnvironment(kSettingsVariable);
    if (!named.empty()) return files::IsAbsolutePath(named) ? files::ReachableName(named) : std::string();
    const std::string base = files::UserConfigDirectory();
    if (base.empty()) return std::string();
    return base + "/" + files::ApplicationFolderName() + "/settings.ini";
}

}  // namespace gorvik
