// Reading back what a command saved in the settings file or the registry, and saying why a file
// could not be read or written: the module and the store keep their own results to themselves,
// so the tool looks at the outcome.
#pragma once

#include <cstdint>
#include <string>

#include "tovarra/tovarra.h"

namespace cli {

// The settings file as the settings store names it on this call: $TOVARRA_SETTINGS, else
// settings.ini in Tovarra's folder of the user's configuration.
std::string SettingsFile();

// The driver identifier saved under "Input Driver" ("NoIR", "IRManDriverV1"); false when the
// settings hold none or cannot be read.
bool SavedDriverIdent(std::string* ident);

// The IRMan driver's port saved in the settings, read as the driver reads it (the option, else
// the older port number): its option index 0 (COM1) to 3 (COM4), or -1 when none is saved.
int SavedIRManPort();

// Why the file cannot be read, as a clause that follows "FILE: " ("it is a directory",
// "/home/u/x is not a directory", "it is larger than 1048576 bytes"); empty when it reads or is
// simply not there yet. sizeLimit is the largest such file its store reads
// (platform::files::kSettingsFileSizeLimit, kRegistryFileSizeLimit).
std::string WhyNotReadable(const std::string& file, uint64_t sizeLimit);

// Why the store could not replace the file (read it, create its folder, take the lock file beside
// it while another process holds it, create a file in its folder, find room on the disk), in the
// same form; empty when none of these shows (or for a location that is no file: "the system
// registry"). A relative name that TOVARRA_SETTINGS or TOVARRA_REGISTRY gave is named as the
// reason: the stores do not use one.
std::string WhyNotWritten(const std::string& file, uint64_t sizeLimit);

// "the settings file F was not written: REASON", for a choice that did not reach the settings.
std::string SettingsNotWrittenText();

// Whether the Receiver class is registered: its InprocServer32 key and its version-independent
// ProgID both there (Present), both gone (Absent), or part of them (Partial); Unreadable, with
// the registry's error code in *status, when the registry cannot be read.
enum class RegistrationState { Present, Absent, Partial, Unreadable };
RegistrationState ReadRegistration(long* status);

// Whether a failed registration's result is the registry's own trouble (the file cannot be read
// or written, is damaged, or access is denied) rather than the module's.
bool IsRegistryFileError(HRESULT hr);

}  // namespace cli
