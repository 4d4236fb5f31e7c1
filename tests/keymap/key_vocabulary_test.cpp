#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "keymap/key_vocabulary.h"

namespace {

struct Spot {
    const char* name;
    uint32_t code;
};

TEST(KeyVocabulary, SpotCodes) {
    const Spot spots[] = {
        {"IRVK_PLAY", 0x200000},
        {"IRVK_OFF", 0x10000},
        {"IRVK_TARNEL", 0x560000},
        {"IRVK_EXTERNALMODULES", 0x720000},
        {"IRVK_CUT", 0x10000000},
        {"IRVK_SHUTDOWN", 0xF0000000},
        {"IRVK_VOLUMECENTER", 0x300000},
        {"IRVK_BRIGHTNESSCENTER", 0x330000},
        {"IRVK_TREBLEUP", 0x340000},
        {"IRVK_TREBLEDOWN", 0x360000},
        {"IRVK_EPG", 0x4E0000},
        {"IRVK_BALANCEFRONT", 0x490000},
        {"IRVK_MOUSEWHEELDOWN", 0x670000},
        {"IRVK_UPNP", 0x700000},
        {"IRVK_SERVERMODE", 0x80000000},
        {"IRVK_DYNAMICPLACEHOLDER", 0x40000000},
    };
    for (const Spot& s : spots) EXPECT_EQ(KeyCodeFromName(s.name), s.code) << s.name;
}

TEST(KeyVocabulary, IrvkTableOrderAndCodeForms) {
    ASSERT_EQ(IrvkCount(), 122u);
    EXPECT_STREQ(IrvkName(0), "IRVK_UNKNOWN");
    EXPECT_EQ(IrvkCode(0), 0u);
    EXPECT_STREQ(IrvkName(13), "IRVK_VOLUMECENTER");  // between its up and down key
    EXPECT_STREQ(IrvkName(14), "IRVK_VOLUMEDOWN");
    EXPECT_STREQ(IrvkName(73), "IRVK_EPG");
    EXPECT_STREQ(IrvkName(74), "IRVK_BALANCEFRONT");
    EXPECT_STREQ(IrvkName(121), "IRVK_SHUTDOWN");
    EXPECT_EQ(IrvkName(122), nullptr);

    std::set<uint32_t> codes;
    std::set<std::string> names;
    for (size_t i = 0; i < IrvkCount(); ++i) {
        const uint32_t code = IrvkCode(i);
        const std::string name = IrvkName(i);
        EXPECT_EQ(name.rfind("IRVK_", 0), 0u) << name;
        EXPECT_TRUE(codes.insert(code).second) << name;
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_EQ(KeyNameFromCode(code), name);
        if (i == 0) continue;
        const uint32_t n16 = code >> 16;
        const bool low = (code & 0xFFFF) == 0 && n16 >= 0x01 && n16 <= 0x72 && !(n16 >= 0x68 && n16 <= 0x6F);
        const bool top = (code & 0x0FFFFFFF) == 0 && code != 0;
        EXPECT_TRUE(low || top) << name << " " << std::hex << code;
        if (name != "IRVK_UNKNOWN") {
            EXPECT_EQ(KeyCodeFromName(name.c_str()), code) << name;
        }
    }
    // Every code of both forms is used: 0x01..0x72 without 0x68..0x6F, and the fifteen top ones.
    EXPECT_EQ(codes.size(), 1u + (0x72 - 8) + 15);
}

TEST(KeyVocabulary, UnknownAndCaseRule) {
    for (const char* name :
         {"IRVK_UNKNOWN", "irvk_play", "IRVK_Play", "IRVK_PLAY ", " IRVK_PLAY", "IRVK_PLA", "IRVK_PLAYS", "", "IRVK_",
          "VK_return", "VK_LWIN", "VK_APPS", "VK_LSHIFT", "VK_VOLUME_UP", "VK_SEPARATOR", "VK_OEM_FINISH", "VK_SCROLL"})
        EXPECT_EQ(KeyCodeFromName(name), 0u) << '"' << name << '"';
    EXPECT_EQ(KeyCodeFromName(static_cast<const char*>(nullptr)), 0u);
    // Same length and same bytes: an embedded NUL makes a different name.
    EXPECT_EQ(KeyCodeFromName(std::string_view("IRVK_PLAY\0", 10)), 0u);
    EXPECT_EQ(KeyCodeFromName(std::string_view("IRVK_PLAYX", 9)), 0x200000u);
    EXPECT_EQ(KeyCodeFromName(std::string(300, 'I')), 0u);
}

TEST(KeyVocabulary, KeyboardTable) {
    ASSERT_EQ(VkCount(), 146u);
    const Spot spots[] = {
        {"VK_LBUTTON", 0x01},   {"VK_MBUTTON", 0x04},     {"VK_BACK", 0x08},   {"VK_RETURN", 0x0D},
        {"VK_CAPITAL", 0x14},   {"VK_ESCAPE", 0x1B},      {"VK_SPACE", 0x20},  {"VK_HELP", 0x2F},
        {"VK_0", 0x30},         {"VK_9", 0x39},           {"VK_A", 0x41},      {"VK_Z", 0x5A},
        {"VK_NUMPAD9", 0x69},   {"VK_SEPARATER", 0x6C},   {"VK_DIVIDE", 0x6F}, {"VK_F1", 0x70},
        {"VK_F24", 0x87},       {"VK_OEM_SCROLL", 0x91},  {"VK_OEM_1", 0xBA},  {"VK_OEM_3", 0xC0},
        {"VK_OEM_4", 0xDB},     {"VK_OEM_8", 0xDF},       {"VK_ICO_00", 0xE4}, {"VK_ICO_CLEAR", 0xE6},
        {"VK_OEM_RESET", 0xE9}, {"VK_OEM_FINNISH", 0xF1}, {"VK_PLAY", 0xFA},   {"VK_OEM_CLEAR", 0xFE},
    };
    for (const Spot& s : spots) EXPECT_EQ(KeyCodeFromName(s.name), s.code) << s.name;
    EXPECT_STREQ(VkName(0), "VK_LBUTTON");
    EXPECT_STREQ(VkName(145), "VK_OEM_CLEAR");
    std::set<uint32_t> codes;
    for (size_t i = 0; i < VkCount(); ++i) {
        EXPECT_EQ(std::string(VkName(i)).rfind("VK_", 0), 0u);
        EXPECT_GE(VkCode(i), 0x01u);
        EXPECT_LE(VkCode(i), 0xFEu);
        EXPECT_TRUE(codes.insert(VkCode(i)).second) << VkName(i);
        EXPECT_EQ(KeyCodeFromName(VkName(i)), VkCode(i));
        EXPECT_EQ(KeyNameFromCode(VkCode(i)), nullptr);  // the reverse lookup names IRVK keys only
    }
}

TEST(KeyVocabulary, ReverseLookupOfUnassignedCodes) {
    EXPECT_STREQ(KeyNameFromCode(0), "IRVK_UNKNOWN");
    EXPECT_STREQ(KeyNameFromCode(0x200000), "IRVK_PLAY");
    for (uint32_t code : {0x680000u, 0x6F0000u, 0x730000u, 0x200001u, 0x12345678u})
        EXPECT_EQ(KeyNameFromCode(code), nullptr);
}

TEST(KeyVocabulary, ConcurrentLookups) {
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            for (int round = 0; round < 200; ++round)
                for (size_t i = 1; i < IrvkCount(); ++i)
                    if (KeyCodeFromName(IrvkName(i)) != IrvkCode(i)) ++wrong[t];
        });
    for (auto& th : threads) th.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
