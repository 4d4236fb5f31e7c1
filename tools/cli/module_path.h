// Where the module library the tool registers is found.
#pragma once

#include <string>

namespace cli {

// The module library to register: --module, else $TOVARRA_MODULE, else ../lib/libtovarra.so
// relative to this program (the build tree's layout), else the installed one (from BINDIR:
// LIBDIR/tovarra/libtovarra.so).
std::string ModulePath(const std::string& fromOption);

}  // namespace cli
