// A second process for the settings-store tests, using the file TOVARRA_SETTINGS names:
//   settings_tool set SECTION KEY VALUE      writes a string
//   settings_tool get SECTION KEY            prints the string; exit 1 when absent
//   settings_tool fill SECTION PREFIX COUNT  writes the integers PREFIX0=0 ... one write each
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostlibs/gorvik/gorvik.h"

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "set") == 0) {
        const std::string value = argv[4];
        return GV_SetTStringA(argv[2], argv[3], &value) ? 0 : 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "get") == 0) {
        std::string value;
        if (!GV_GetTStringA(argv[2], argv[3], &value)) return 1;
        std::fputs(value.c_str(), stdout);
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "fill") == 0) {
        const int count = std::atoi(argv[4]);
        for (int i = 0; i < count; ++i) {
            const std::string key = std::string(argv[3]) + std::to_string(i);
            if (!GV_SetIntA(argv[2], key.c_str(), i)) return 1;
        }
        return 0;
    }
    std::fputs("usage: settings_tool set SECTION KEY VALUE | get SECTION KEY | fill SECTION PREFIX COUNT\n", stderr);
    return 2;
}
