// Files the user keeps are replaced whole: a temporary file beside them, flushed, renamed over.
#pragma once

#include <string>

namespace cli {

// The permissions of a file WriteFileAtomically makes: the owner reads and writes; group and
// others may read as far as the umask allows, and never write.
constexpr unsigned kNewFileMode = 0644;

// Writes `content` as the file `path`. An existing file keeps its permissions; a new one gets
// kNewFileMode less the umask. On failure the old file is untouched and *error says why.
bool WriteFileAtomically(const std::string& path, const std::string& content, std::string* error);

// Whether WriteFileAtomically could write `path` now: it is no directory or other non-file, its
// folder exists, and a file can be made there (which is tried). False with the reason in *error,
// a clause that follows "PATH: cannot be written: " ("the folder /x does not exist").
bool CanWriteAtomically(const std::string& path, std::string* error);

// The whole content of a file; false (with the reason) when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* content, std::string* error);

}  // namespace cli
