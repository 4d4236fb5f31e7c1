// The registrar's promises (also what its fuzz target checks) over the module's own script, the
// script fixtures and the inputs the fuzzer once found, kept in tests/fixtures/module/registrar/.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/fuzz/registrar_check.h"
#include "tests/support/registry_helpers.h"
#include "tests/support/temp_registry.h"

namespace {

// Gives one script to the shared check and returns its complaint, the empty string when every
// promise held. The size is passed along with the data, so a NUL inside the script does not cut it
// short.
std::string CheckScript(const std::string& script) {
    TempRegistry registry;  // empty: whatever the check makes the registrar write shows
    // Reads three roots anew at each call, so the check can ask at any moment whether something
    // was written. It relies on `registry` being in place for as long as the check runs.
    const auto touched = [] {
        return !AllKeys(HKEY_CURRENT_USER).empty() || !AllKeys(HKEY_CLASSES_ROOT).empty() ||
               !AllKeys(HKEY_LOCAL_MACHINE).empty();
    };
    return registrarcheck::Check(reinterpret_cast<const uint8_t*>(script.data()), script.size(), touched);
}

TEST(RegistrarCheck, TheModuleScriptFixturesAndKeptFuzzInputs) {
    const std::string root = TOVARRA_SOURCE_DIR;
    EXPECT_EQ(CheckScript(ReadFile(root + "/module/receiver.rgs")), "");
    size_t files = 0;
    for (const char* dir : {"/tests/fixtures/module/registrar", "/tests/fixtures/platform"}) {
        for (const auto& entry : std::filesystem::directory_iterator(root + dir)) {
            // The iterator does not go down into subfolders, so a fixture counts only when it lies
            // directly in one of the two folders.
            if (!entry.is_regular_file() || entry.path().extension() != ".rgs") continue;
            EXPECT_EQ(CheckScript(ReadFile(entry.path().string())), "") << entry.path();
            ++files;
        }
    }
    // Without a lower bound, folders with no scripts in them would let the loop pass having
    // checked nothing. The module's own script is not part of the count.
    EXPECT_GE(files, 5u);
}

TEST(RegistrarCheck, NamesWithANulAreRefusedWithTheirLine) {
    using namespace std::string_literals;
    // The `s` suffix keeps each literal's full length; a string made from a plain literal would
    // end at the NUL. The NUL stands in a key name, a value name and the name after Delete.
    const std::string scripts[] = {
        "HKCU\n{\n  A\0B = s 'x'\n}\n"s,
        "HKCU\n{\n  A\n  {\n    val 'N\0' = s 'x'\n  }\n}\n"s,
        "HKCU\n{\n  Delete 'A\0'\n}\n"s,
    };
    for (const std::string& script : scripts) {
        EXPECT_EQ(CheckScript(script), "");
        com_server::Registrar registrar;
        std::vector<com_server::ScriptKey> keys;
        std::string error;
        EXPECT_EQ(registrar.Describe(script, &keys, &error), E_FAIL);
        EXPECT_NE(error.find("a NUL character in"), std::string::npos) << error;
        EXPECT_EQ(error.compare(0, 8, script.find("val") != std::string::npos ? "line 5: " : "line 3: "), 0) << error;
    }
}

}  // namespace
