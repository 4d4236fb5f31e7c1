// The `tovarra` program.
#include <string>
#include <vector>

#include "platform/program_arguments.h"
#include "tools/cli/command.h"

int main(int argc, char** argv) {
    // Arguments that name files keep every character, on Windows too.
    std::vector<std::string> arguments = platform::ProgramArguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(&argument[0]);
    pointers.push_back(nullptr);
    return cli::Main(static_cast<int>(arguments.size()), pointers.data());
}
