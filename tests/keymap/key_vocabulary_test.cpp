#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "keymap/key_vocabulary.h"

namespace {

// One expected pair of name and code, used for the short samples as well as for the full lists
// further down.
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
    for (const Spot& s : spots) EXPECT_EQ(keymap::KeyCodeFromName(s.name), s.code) << s.name;
}

TEST(KeyVocabulary, IrvkTableOrderAndCodeForms) {
    ASSERT_EQ(keymap::IrvkCount(), 122u);
    EXPECT_STREQ(keymap::IrvkName(0), "IRVK_UNKNOWN");
    EXPECT_EQ(keymap::IrvkCode(0), 0u);
    EXPECT_STREQ(keymap::IrvkName(13), "IRVK_VOLUMECENTER");  // between its up and down key
    EXPECT_STREQ(keymap::IrvkName(14), "IRVK_VOLUMEDOWN");
    EXPECT_STREQ(keymap::IrvkName(73), "IRVK_EPG");
    EXPECT_STREQ(keymap::IrvkName(74), "IRVK_BALANCEFRONT");
    EXPECT_STREQ(keymap::IrvkName(121), "IRVK_SHUTDOWN");
    EXPECT_EQ(keymap::IrvkName(122), nullptr);

    std::set<uint32_t> codes;
    std::set<std::string> names;
    for (size_t i = 0; i < keymap::IrvkCount(); ++i) {
        const uint32_t code = keymap::IrvkCode(i);
        const std::string name = keymap::IrvkName(i);
        EXPECT_EQ(name.rfind("IRVK_", 0), 0u) << name;
        EXPECT_TRUE(codes.insert(code).second) << name;
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_EQ(keymap::KeyNameFromCode(code), name);
        if (i == 0) continue;
        const uint32_t n16 = code >> 16;
        const bool low = (code & 0xFFFF) == 0 && n16 >= 0x01 && n16 <= 0x72 && !(n16 >= 0x68 && n16 <= 0x6F);
        const bool top = (code & 0x0FFFFFFF) == 0 && code != 0;
        EXPECT_TRUE(low || top) << name << " " << std::hex << code;
        if (name != "IRVK_UNKNOWN") {
            EXPECT_EQ(keymap::KeyCodeFromName(name.c_str()), code) << name;
        }
    }
    // Every code of both forms is used: 0x01..0x72 without 0x68..0x6F, and the fifteen top ones.
    EXPECT_EQ(codes.size(), 1u + (0x72 - 8) + 15);
}

TEST(KeyVocabulary, UnknownAndCaseRule) {
    for (const char* name :
         {"IRVK_UNKNOWN", "irvk_play", "IRVK_Play", "IRVK_PLAY ", " IRVK_PLAY", "IRVK_PLA", "IRVK_PLAYS", "", "IRVK_",
          "VK_return", "VK_LWIN", "VK_APPS", "VK_LSHIFT", "VK_VOLUME_UP", "VK_SEPARATOR", "VK_OEM_FINISH", "VK_SCROLL"})
        EXPECT_EQ(keymap::KeyCodeFromName(name), 0u) << '"' << name << '"';
    EXPECT_EQ(keymap::KeyCodeFromName(static_cast<const char*>(nullptr)), 0u);
    // Same length and same bytes: an embedded NUL makes a different name.
    EXPECT_EQ(keymap::KeyCodeFromName(std::string_view("IRVK_PLAY\0", 10)), 0u);
    EXPECT_EQ(keymap::KeyCodeFromName(std::string_view("IRVK_PLAYX", 9)), 0x200000u);
    EXPECT_EQ(keymap::KeyCodeFromName(std::string(300, 'I')), 0u);
}

TEST(KeyVocabulary, KeyboardTable) {
    ASSERT_EQ(keymap::VkCount(), 146u);
    const Spot spots[] = {
        {"VK_LBUTTON", 0x01},   {"VK_MBUTTON", 0x04},     {"VK_BACK", 0x08},   {"VK_RETURN", 0x0D},
        {"VK_CAPITAL", 0x14},   {"VK_ESCAPE", 0x1B},      {"VK_SPACE", 0x20},  {"VK_HELP", 0x2F},
        {"VK_0", 0x30},         {"VK_9", 0x39},           {"VK_A", 0x41},      {"VK_Z", 0x5A},
        {"VK_NUMPAD9", 0x69},   {"VK_SEPARATER", 0x6C},   {"VK_DIVIDE", 0x6F}, {"VK_F1", 0x70},
        {"VK_F24", 0x87},       {"VK_OEM_SCROLL", 0x91},  {"VK_OEM_1", 0xBA},  {"VK_OEM_3", 0xC0},
        {"VK_OEM_4", 0xDB},     {"VK_OEM_8", 0xDF},       {"VK_ICO_00", 0xE4}, {"VK_ICO_CLEAR", 0xE6},
        {"VK_OEM_RESET", 0xE9}, {"VK_OEM_FINNISH", 0xF1}, {"VK_PLAY", 0xFA},   {"VK_OEM_CLEAR", 0xFE},
    };
    for (const Spot& s : spots) EXPECT_EQ(keymap::KeyCodeFromName(s.name), s.code) << s.name;
    EXPECT_STREQ(keymap::VkName(0), "VK_LBUTTON");
    EXPECT_STREQ(keymap::VkName(145), "VK_OEM_CLEAR");
    std::set<uint32_t> codes;
    for (size_t i = 0; i < keymap::VkCount(); ++i) {
        EXPECT_EQ(std::string(keymap::VkName(i)).rfind("VK_", 0), 0u);
        EXPECT_GE(keymap::VkCode(i), 0x01u);
        EXPECT_LE(keymap::VkCode(i), 0xFEu);
        EXPECT_TRUE(codes.insert(keymap::VkCode(i)).second) << keymap::VkName(i);
        EXPECT_EQ(keymap::KeyCodeFromName(keymap::VkName(i)), keymap::VkCode(i));
        EXPECT_EQ(keymap::KeyNameFromCode(keymap::VkCode(i)), nullptr);  // the reverse lookup names IRVK keys only
    }
}

TEST(KeyVocabulary, ReverseLookupOfUnassignedCodes) {
    EXPECT_STREQ(keymap::KeyNameFromCode(0), "IRVK_UNKNOWN");
    EXPECT_STREQ(keymap::KeyNameFromCode(0x200000), "IRVK_PLAY");
    for (uint32_t code : {0x680000u, 0x6F0000u, 0x730000u, 0x200001u, 0x12345678u})
        EXPECT_EQ(keymap::KeyNameFromCode(code), nullptr);
}

// The whole vocabulary in table order, written out from the key tables rather than derived from
// the implementation: a swapped code, a swapped pair of entries or a changed name fails here.
// clang-format off
const Spot kIrvkVocabulary[] = {
    {"IRVK_UNKNOWN", 0x0},
    {"IRVK_OFF", 0x10000},
    {"IRVK_MENU", 0x20000},
    {"IRVK_ENTER", 0x30000},
    {"IRVK_UP", 0x40000},
    {"IRVK_DOWN", 0x50000},
    {"IRVK_LEFT", 0x60000},
    {"IRVK_RIGHT", 0x70000},
    {"IRVK_RED", 0x80000},
    {"IRVK_GREEN", 0x90000},
    {"IRVK_YELLOW", 0xA0000},
    {"IRVK_BLUE", 0xB0000},
    {"IRVK_VOLUMEUP", 0xC0000},
    {"IRVK_VOLUMECENTER", 0x300000},
    {"IRVK_VOLUMEDOWN", 0xD0000},
    {"IRVK_MUTE", 0xE0000},
    {"IRVK_RESET", 0xF0000},
    {"IRVK_COLOURUP", 0x100000},
    {"IRVK_COLOURCENTER", 0x310000},
    {"IRVK_COLOURDOWN", 0x110000},
    {"IRVK_CONTRASTUP", 0x120000},
    {"IRVK_CONTRASTCENTER", 0x320000},
    {"IRVK_CONTRASTDOWN", 0x130000},
    {"IRVK_BRIGHTNESSUP", 0x140000},
    {"IRVK_BRIGHTNESSCENTER", 0x330000},
    {"IRVK_BRIGHTNESSDOWN", 0x150000},
    {"IRVK_0", 0x160000},
    {"IRVK_1", 0x170000},
    {"IRVK_2", 0x180000},
    {"IRVK_3", 0x190000},
    {"IRVK_4", 0x1A0000},
    {"IRVK_5", 0x1B0000},
    {"IRVK_6", 0x1C0000},
    {"IRVK_7", 0x1D0000},
    {"IRVK_8", 0x1E0000},
    {"IRVK_9", 0x1F0000},
    {"IRVK_PLAY", 0x200000},
    {"IRVK_STOP", 0x210000},
    {"IRVK_PAUSE", 0x220000},
    {"IRVK_RECORD", 0x230000},
    {"IRVK_FASTFORWARD", 0x240000},
    {"IRVK_FASTBACKWARD", 0x250000},
    {"IRVK_SKIPFORWARD", 0x260000},
    {"IRVK_SKIPBACKWARD", 0x270000},
    {"IRVK_BEGIN", 0x280000},
    {"IRVK_END", 0x290000},
    {"IRVK_BALANCELEFT", 0x2A0000},
    {"IRVK_BALANCECENTER", 0x2B0000},
    {"IRVK_BALANCERIGHT", 0x2C0000},
    {"IRVK_BASSUP", 0x2D0000},
    {"IRVK_BASSCENTER", 0x2E0000},
    {"IRVK_BASSDOWN", 0x2F0000},
    {"IRVK_TREBLEUP", 0x340000},
    {"IRVK_TREBLECENTER", 0x350000},
    {"IRVK_TREBLEDOWN", 0x360000},
    {"IRVK_STEREO", 0x370000},
    {"IRVK_MONO", 0x380000},
    {"IRVK_MONOLEFT", 0x390000},
    {"IRVK_MONORIGHT", 0x3A0000},
    {"IRVK_EJECT", 0x3B0000},
    {"IRVK_CANCEL", 0x3C0000},
    {"IRVK_BACK", 0x3D0000},
    {"IRVK_FORWARD", 0x3E0000},
    {"IRVK_UNDO", 0x3F0000},
    {"IRVK_REDO", 0x400000},
    {"IRVK_AV", 0x410000},
    {"IRVK_PVR", 0x420000},
    {"IRVK_DVD", 0x430000},
    {"IRVK_TV", 0x440000},
    {"IRVK_RADIO", 0x450000},
    {"IRVK_SATELLITE", 0x460000},
    {"IRVK_AUDIO", 0x470000},
    {"IRVK_CD", 0x480000},
    {"IRVK_EPG", 0x4E0000},
    {"IRVK_BALANCEFRONT", 0x490000},
    {"IRVK_BALANCEMIDDLE", 0x4A0000},
    {"IRVK_BALANCEREAR", 0x4B0000},
    {"IRVK_CHANNELUP", 0x4C0000},
    {"IRVK_CHANNELDOWN", 0x4D0000},
    {"IRVK_SHOWMODULE", 0x4F0000},
    {"IRVK_FULLSCREEN", 0x500000},
    {"IRVK_GRABFOCUS", 0x510000},
    {"IRVK_HELP", 0x520000},
    {"IRVK_SETTINGS", 0x530000},
    {"IRVK_TITLE", 0x540000},
    {"IRVK_SUBTITLE", 0x550000},
    {"IRVK_TARNEL", 0x560000},
    {"IRVK_STREAMING", 0x570000},
    {"IRVK_SCREENSHAPE", 0x580000},
    {"IRVK_ASPECTRATIO", 0x590000},
    {"IRVK_EPGNOWANDNEXT", 0x5A0000},
    {"IRVK_EPGPROGRAMINFO", 0x5B0000},
    {"IRVK_ZOOMIN", 0x5C0000},
    {"IRVK_ZOOMOUT", 0x5D0000},
    {"IRVK_HOME", 0x5E0000},
    {"IRVK_ROOT", 0x5F0000},
    {"IRVK_LBUTTONDOWN", 0x600000},
    {"IRVK_MBUTTONDOWN", 0x610000},
    {"IRVK_RBUTTONDOWN", 0x620000},
    {"IRVK_LBUTTONUP", 0x630000},
    {"IRVK_MBUTTONUP", 0x640000},
    {"IRVK_RBUTTONUP", 0x650000},
    {"IRVK_MOUSEWHEELUP", 0x660000},
    {"IRVK_MOUSEWHEELDOWN", 0x670000},
    {"IRVK_UPNP", 0x700000},
    {"IRVK_SHOWVOLUME", 0x710000},
    {"IRVK_EXTERNALMODULES", 0x720000},
    {"IRVK_CUT", 0x10000000},
    {"IRVK_COPY", 0x20000000},
    {"IRVK_PASTE", 0x30000000},
    {"IRVK_DYNAMICPLACEHOLDER", 0x40000000},
    {"IRVK_SHUTDOWNHIBERNATE", 0x50000000},
    {"IRVK_SHUTDOWNLOGOFF", 0x60000000},
    {"IRVK_EXITSERVERMODE", 0x70000000},
    {"IRVK_SERVERMODE", 0x80000000},
    {"IRVK_SHUTDOWNCANCEL", 0x90000000},
    {"IRVK_SHUTDOWNREBOOT", 0xA0000000},
    {"IRVK_SHUTDOWNRESTART", 0xB0000000},
    {"IRVK_SHUTDOWNSLUMBER", 0xC0000000},
    {"IRVK_SHUTDOWNSTANDBY", 0xD0000000},
    {"IRVK_SHUTDOWNPC", 0xE0000000},
    {"IRVK_SHUTDOWN", 0xF0000000},
};

// Codes rise from entry to entry here, unlike in the IRVK list, but with gaps: VK_BACK is entry 4
// and has code 0x08. Some names differ from an IRVK name only in the prefix, such as VK_PLAY with
// 0xFA and IRVK_PLAY with 0x200000, so the prefix must take part in the comparison.
const Spot kVkVocabulary[] = {
    {"VK_LBUTTON", 0x01},
    {"VK_RBUTTON", 0x02},
    {"VK_CANCEL", 0x03},
    {"VK_MBUTTON", 0x04},
    {"VK_BACK", 0x08},
    {"VK_TAB", 0x09},
    {"VK_CLEAR", 0x0C},
    {"VK_RETURN", 0x0D},
    {"VK_SHIFT", 0x10},
    {"VK_CONTROL", 0x11},
    {"VK_MENU", 0x12},
    {"VK_PAUSE", 0x13},
    {"VK_CAPITAL", 0x14},
    {"VK_ESCAPE", 0x1B},
    {"VK_SPACE", 0x20},
    {"VK_PRIOR", 0x21},
    {"VK_NEXT", 0x22},
    {"VK_END", 0x23},
    {"VK_HOME", 0x24},
    {"VK_LEFT", 0x25},
    {"VK_UP", 0x26},
    {"VK_RIGHT", 0x27},
    {"VK_DOWN", 0x28},
    {"VK_SELECT", 0x29},
    {"VK_PRINT", 0x2A},
    {"VK_EXECUTE", 0x2B},
    {"VK_SNAPSHOT", 0x2C},
    {"VK_INSERT", 0x2D},
    {"VK_DELETE", 0x2E},
    {"VK_HELP", 0x2F},
    {"VK_0", 0x30},
    {"VK_1", 0x31},
    {"VK_2", 0x32},
    {"VK_3", 0x33},
    {"VK_4", 0x34},
    {"VK_5", 0x35},
    {"VK_6", 0x36},
    {"VK_7", 0x37},
    {"VK_8", 0x38},
    {"VK_9", 0x39},
    {"VK_A", 0x41},
    {"VK_B", 0x42},
    {"VK_C", 0x43},
    {"VK_D", 0x44},
    {"VK_E", 0x45},
    {"VK_F", 0x46},
    {"VK_G", 0x47},
    {"VK_H", 0x48},
    {"VK_I", 0x49},
    {"VK_J", 0x4A},
    {"VK_K", 0x4B},
    {"VK_L", 0x4C},
    {"VK_M", 0x4D},
    {"VK_N", 0x4E},
    {"VK_O", 0x4F},
    {"VK_P", 0x50},
    {"VK_Q", 0x51},
    {"VK_R", 0x52},
    {"VK_S", 0x53},
    {"VK_T", 0x54},
    {"VK_U", 0x55},
    {"VK_V", 0x56},
    {"VK_W", 0x57},
    {"VK_X", 0x58},
    {"VK_Y", 0x59},
    {"VK_Z", 0x5A},
    {"VK_NUMPAD0", 0x60},
    {"VK_NUMPAD1", 0x61},
    {"VK_NUMPAD2", 0x62},
    {"VK_NUMPAD3", 0x63},
    {"VK_NUMPAD4", 0x64},
    {"VK_NUMPAD5", 0x65},
    {"VK_NUMPAD6", 0x66},
    {"VK_NUMPAD7", 0x67},
    {"VK_NUMPAD8", 0x68},
    {"VK_NUMPAD9", 0x69},
    {"VK_MULTIPLY", 0x6A},
    {"VK_ADD", 0x6B},
    {"VK_SEPARATER", 0x6C},
    {"VK_SUBTRACT", 0x6D},
    {"VK_DECIMAL", 0x6E},
    {"VK_DIVIDE", 0x6F},
    {"VK_F1", 0x70},
    {"VK_F2", 0x71},
    {"VK_F3", 0x72},
    {"VK_F4", 0x73},
    {"VK_F5", 0x74},
    {"VK_F6", 0x75},
    {"VK_F7", 0x76},
    {"VK_F8", 0x77},
    {"VK_F9", 0x78},
    {"VK_F10", 0x79},
    {"VK_F11", 0x7A},
    {"VK_F12", 0x7B},
    {"VK_F13", 0x7C},
    {"VK_F14", 0x7D},
    {"VK_F15", 0x7E},
    {"VK_F16", 0x7F},
    {"VK_F17", 0x80},
    {"VK_F18", 0x81},
    {"VK_F19", 0x82},
    {"VK_F20", 0x83},
    {"VK_F21", 0x84},
    {"VK_F22", 0x85},
    {"VK_F23", 0x86},
    {"VK_F24", 0x87},
    {"VK_NUMLOCK", 0x90},
    {"VK_OEM_SCROLL", 0x91},
    {"VK_OEM_1", 0xBA},
    {"VK_OEM_PLUS", 0xBB},
    {"VK_OEM_COMMA", 0xBC},
    {"VK_OEM_MINUS", 0xBD},
    {"VK_OEM_PERIOD", 0xBE},
    {"VK_OEM_2", 0xBF},
    {"VK_OEM_3", 0xC0},
    {"VK_OEM_4", 0xDB},
    {"VK_OEM_5", 0xDC},
    {"VK_OEM_6", 0xDD},
    {"VK_OEM_7", 0xDE},
    {"VK_OEM_8", 0xDF},
    {"VK_OEM_102", 0xE2},
    {"VK_ICO_HELP", 0xE3},
    {"VK_ICO_00", 0xE4},
    {"VK_ICO_CLEAR", 0xE6},
    {"VK_OEM_RESET", 0xE9},
    {"VK_OEM_JUMP", 0xEA},
    {"VK_OEM_PA1", 0xEB},
    {"VK_OEM_PA2", 0xEC},
    {"VK_OEM_PA3", 0xED},
    {"VK_OEM_WSCTRL", 0xEE},
    {"VK_OEM_CUSEL", 0xEF},
    {"VK_OEM_ATTN", 0xF0},
    {"VK_OEM_FINNISH", 0xF1},
    {"VK_OEM_COPY", 0xF2},
    {"VK_OEM_AUTO", 0xF3},
    {"VK_OEM_ENLW", 0xF4},
    {"VK_OEM_BACKTAB", 0xF5},
    {"VK_ATTN", 0xF6},
    {"VK_CRSEL", 0xF7},
    {"VK_EXSEL", 0xF8},
    {"VK_EREOF", 0xF9},
    {"VK_PLAY", 0xFA},
    {"VK_ZOOM", 0xFB},
    {"VK_NONAME", 0xFC},
    {"VK_PA1", 0xFD},
    {"VK_OEM_CLEAR", 0xFE},
};
// clang-format on

TEST(KeyVocabulary, EveryIrvkEntryInPlaceWithItsCode) {
    ASSERT_EQ(keymap::IrvkCount(), std::size(kIrvkVocabulary));
    for (size_t i = 0; i < std::size(kIrvkVocabulary); ++i) {
        const Spot& want = kIrvkVocabulary[i];
        SCOPED_TRACE(testing::Message() << "entry " << i << " " << want.name);
        ASSERT_NE(keymap::IrvkName(i), nullptr);
        EXPECT_STREQ(keymap::IrvkName(i), want.name);
        EXPECT_EQ(keymap::IrvkCode(i), want.code);
        EXPECT_EQ(keymap::KeyCodeFromName(want.name), want.code);
        EXPECT_STREQ(keymap::KeyNameFromCode(want.code), want.name);
    }
}

TEST(KeyVocabulary, EveryVkEntryInPlaceWithItsCode) {
    ASSERT_EQ(keymap::VkCount(), std::size(kVkVocabulary));
    for (size_t i = 0; i < std::size(kVkVocabulary); ++i) {
        const Spot& want = kVkVocabulary[i];
        SCOPED_TRACE(testing::Message() << "entry " << i << " " << want.name);
        ASSERT_NE(keymap::VkName(i), nullptr);
        EXPECT_STREQ(keymap::VkName(i), want.name);
        EXPECT_EQ(keymap::VkCode(i), want.code);
        EXPECT_EQ(keymap::KeyCodeFromName(want.name), want.code);
    }
}

TEST(KeyVocabulary, ConcurrentLookups) {
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            for (int round = 0; round < 200; ++round)
                for (size_t i = 1; i < keymap::IrvkCount(); ++i)
                    if (keymap::KeyCodeFromName(keymap::IrvkName(i)) != keymap::IrvkCode(i)) ++wrong[t];
        });
    for (auto& th : threads) th.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
}

// The answer a plain search gives: the first equal name of the IRVK table, then of the keyboard
// table; IRVK_UNKNOWN and no equal name give 0.
uint32_t SearchedCode(std::string_view name) {
    for (size_t i = 0; i < keymap::IrvkCount(); ++i)
        if (name == keymap::IrvkName(i)) return keymap::IrvkCode(i);
    for (size_t i = 0; i < keymap::VkCount(); ++i)
        if (name == keymap::VkName(i)) return keymap::VkCode(i);
    return 0;
}

// Every vocabulary name and the names next to it: each byte in the other case or one code point
// off, every prefix, the name with a byte more at either end, and with zero bytes after it. A variant that is itself a
// vocabulary name (VK_F1 is a prefix of VK_F10) must find that name.
TEST(KeyVocabulary, EveryNameAndItsNearMisses) {
    std::vector<std::string> names;
    for (size_t i = 0; i < keymap::IrvkCount(); ++i) names.push_back(keymap::IrvkName(i));
    for (size_t i = 0; i < keymap::VkCount(); ++i) names.push_back(keymap::VkName(i));
    struct Variants {
        const char* what;
        std::vector<std::string> (*make)(const std::string& name);
    };
    const Variants kinds[] = {
        {"itself", [](const std::string& n) { return std::vector<std::string>{n}; }},
        {"one byte in the other case",
         [](const std::string& n) {
             std::vector<std::string> out;
             for (size_t i = 0; i < n.size(); ++i)
                 if (std::isalpha(static_cast<unsigned char>(n[i]))) {
                     out.push_back(n);
                     out.back()[i] = static_cast<char>(n[i] ^ 0x20);
                 }
             return out;
         }},
        {"one byte one off",
         [](const std::string& n) {
             std::vector<std::string> out;
             for (size_t i = 0; i < n.size(); ++i)
                 for (int delta : {-1, 1}) {
                     out.push_back(n);
                     out.back()[i] = static_cast<char>(n[i] + delta);
                 }
             return out;
         }},
        {"every prefix",
         [](const std::string& n) {
             std::vector<std::string> out;
             for (size_t len = 0; len < n.size(); ++len) out.push_back(n.substr(0, len));
             return out;
         }},
        {"a byte more",
         [](const std::string& n) {
             std::vector<std::string> out;
             for (char c : {'X', '0', '_', ' ', '\0'}) {
                 out.push_back(n + c);
                 out.push_back(std::string(1, c) + n);
             }
             out.push_back(n + std::string(keymap::kLongestKeyName, 'X'));
             // Zero bytes up to past the longest name: a name's words end in zeros too.
             for (size_t len = n.size() + 2; len <= keymap::kLongestKeyName + 1; ++len)
                 out.push_back(n + std::string(len - n.size(), '\0'));
             return out;
         }},
    };
    for (const Variants& kind : kinds)
        for (const std::string& name : names)
            for (const std::string& v : kind.make(name))
                EXPECT_EQ(keymap::KeyCodeFromName(std::string_view(v)), SearchedCode(v))
                    << kind.what << ": \"" << v << "\" (" << v.size() << " bytes) from " << name;
}

}  // namespace
