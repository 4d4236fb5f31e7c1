// The first line of a registry file in the .reg export format: the reader requires it (or the
// older "REGEDIT4"), the writer always writes it.
#pragma once

namespace platform {
namespace registry {

constexpr char kRegFileHeader[] = "Windows Registry Editor Version 5.00";

}  // namespace registry
}  // namespace platform
