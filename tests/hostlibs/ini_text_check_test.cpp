// The settings text's editing properties (also what the fuzz target checks), over the fixtures
// and over texts made to reach the awkward corners.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/fuzz/ini_text_check.h"
#include "tests/support/temp_env.h"

namespace {

// Runs inicheck::Check over whole texts and expects an empty answer, since the check returns a
// description of the first broken property. One test feeds it the fixture files found on disk, the
// other a list of short texts built in place.
std::string CheckText(const std::string& text) {
    return inicheck::Check(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

TEST(IniTextCheck, FixturesKeepTheirLinesAndReadBackWhatIsWritten) {
    // Counted because an empty fixture folder would otherwise let the loop pass without checking
    // anything.
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(TOVARRA_HOSTLIBS_FIXTURES)) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(CheckText(ReadFile(entry.path().string())), "") << entry.path();
        ++files;
    }
    EXPECT_GT(files, 0u);
}

TEST(IniTextCheck, AwkwardTexts) {
    // The text with a NUL inside gives its length, 10, because construction from a plain literal
    // would stop at the NUL and drop the rest.
    const std::string texts[] = {
        "",
        "\n\n\n",
        "no line feed at the end",
        "[[a]]\n[[a]\nk=v\n",
        "[ Remote Control ]\n Input Driver = x \n",
        "[Remote Control]\nInput Driver=\"\"\"\"\n",
        "[S]\n[S]\nk=1\n[S]\nk=2\n",
        "k=before any section\n[S]\n",
        std::string("[S]\nk=a\0b\n", 10),
        "[S]\r\nk=1\r\n\r\n",
        "[S]\n\"=\"\n;k=1\n#k=2\n[k=3]\n",
        "\xEF\xBB\xBF[S]\nk=1\n",
    };
    for (const std::string& text : texts) EXPECT_EQ(CheckText(text), "") << text;
}
