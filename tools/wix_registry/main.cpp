// tovarra-wix-registry: writes the module's registration as WiX RegistryValue elements, for the
// Windows packages (scripts/package-windows.sh):
//   tovarra-wix-registry shared|x86|x64 SCRIPT IDL > FILE.wxi
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/wix_registry/wix_registry.h"

namespace {

// Reads a registration script and an interface description, has wixreg turn them into rows for the
// chosen part, and prints those as one include file. Standard output gets nothing until both
// inputs are read and the rows are made, so a failure before that leaves a redirected file empty.
// Messages go to standard error; status 2 means a bad command line, 1 a failed read, conversion or
// write.
const char kProgram[] = "tovarra-wix-registry";

bool ReadFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream out;
    // An empty file sets the fail bit of out, which is not tested, so it gives empty text and not
    // an error.
    out << in.rdbuf();
    *text = out.str();
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: %s shared|x86|x64 SCRIPT IDL\n"
                     "  writes, on standard output, the registry keys that registering the module writes:\n"
                     "  shared: those both registry views share; x86, x64: those of that package's view\n",
                     kProgram);
        return 2;
    }
    const std::string which = argv[1];
    wixreg::Part part;
    const char* what;
    if (which == "shared") {
        part = wixreg::Part::Shared;
        what = "the keys both registry views share";
    } else if (which == "x86") {
        part = wixreg::Part::View32;
        what = "the keys of the 32-bit view";
    } else if (which == "x64") {
        part = wixreg::Part::View64;
        what = "the keys of the 64-bit view";
    } else {
        std::fprintf(stderr, "%s: no such part: %s (shared, x86 or x64)\n", kProgram, argv[1]);
        return 2;
    }
    std::string script, idl, error;
    // Pairs each path with the string it fills; the script comes first, so it is the one named
    // when neither can be read.
    for (const auto& file : {std::make_pair(argv[2], &script), std::make_pair(argv[3], &idl)}) {
        if (!ReadFile(file.first, file.second)) {
            std::fprintf(stderr, "%s: %s cannot be read\n", kProgram, file.first);
            return 1;
        }
    }
    std::vector<wixreg::Row> rows;
    if (!wixreg::RegistrationRows(script, idl, part, &rows, &error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return 1;
    }
    const std::string comment = std::string("Made by ") + kProgram +
                                " from the registration script and the interface description: " + what +
                                ", as DllRegisterServer writes them.";
    std::fputs(wixreg::WixInclude(rows, comment).c_str(), stdout);
    // Output is buffered, so a full disk may show only at the flush; ferror also catches a write
    // that failed earlier.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
