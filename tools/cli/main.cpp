// The `tovarra` program.
#include "tools/cli/command.h"

int main(int argc, char** argv) { return cli::Main(argc, argv); }
