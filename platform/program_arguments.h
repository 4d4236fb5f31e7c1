// A program's command-line arguments as the rest of the tree holds text that may name files:
// UTF-8, every character kept.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The arguments main was given, the program's name first. POSIX: argv as it is. Windows: the
// command line read wide (argv holds its ANSI form, where a name outside the code page has
// lost characters); argv when the system cannot give it.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace platform
