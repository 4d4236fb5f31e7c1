// The names of the temporary files that a replacement writes beside the file it replaces
// (".NAME.tmp-PID-N"): they carry the writing process's id, so that a later writer can tell the
// ones left by writers that no longer run.
#pragma once

#include <string>

namespace platform {
namespace files {

// The temporary file of the file named `base`, made by process `pid` as its writer's n-th.
std::string TemporaryNameOf(const std::string& base, unsigned long pid, unsigned n);
// Whether `name` is exactly such a name for the file named `base` (as TemporaryNameOf spells
// it); then *pid gets the writer's process id.
bool IsTemporaryNameOf(const std::string& name, const std::string& base, unsigned long* pid);

}  // namespace files
}  // namespace platform
