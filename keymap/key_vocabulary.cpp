// The vocabulary tables and the name search over them.
#include "keymap/key_vocabulary.h"

#include <iterator>

#include "tovarra/tovarra.h"

namespace keymap {

namespace {

// Translates key names into codes by a binary search over one sorted index, and codes back into
// names by a scan of the IRVK table. The two tables are the source data and keep their own order
// for the indexed accessors; the index is a merged copy of both, sorted by name while compiling.
// Compile-time checks on the table sizes, on unique names and on name length hold up the search,
// so a table edit that breaks them stops the build. Nothing here changes at run time, so calls may
// come in any order.
struct KeyName {
    // Points at a string literal, so the bytes after the view are a terminating zero. The
    // functions that return name.data() as a C string depend on that; a view cut from a longer
    // text would break them.
    std::string_view name{};
    uint32_t code = 0;
};

// clang-format off
#define IRVK(key) {#key, key}
// clang-format on

// The key codes come from the public header; the table keeps their order.
constexpr KeyName kIrvkTable[] = {
    IRVK(IRVK_UNKNOWN),
    IRVK(IRVK_OFF),
    IRVK(IRVK_MENU),
    IRVK(IRVK_ENTER),
    IRVK(IRVK_UP),
    IRVK(IRVK_DOWN),
    IRVK(IRVK_LEFT),
    IRVK(IRVK_RIGHT),
    IRVK(IRVK_RED),
    IRVK(IRVK_GREEN),
    IRVK(IRVK_YELLOW),
    IRVK(IRVK_BLUE),
    IRVK(IRVK_VOLUMEUP),
    IRVK(IRVK_VOLUMECENTER),
    IRVK(IRVK_VOLUMEDOWN),
    IRVK(IRVK_MUTE),
    IRVK(IRVK_RESET),
    IRVK(IRVK_COLOURUP),
    IRVK(IRVK_COLOURCENTER),
    IRVK(IRVK_COLOURDOWN),
    IRVK(IRVK_CONTRASTUP),
    IRVK(IRVK_CONTRASTCENTER),
    IRVK(IRVK_CONTRASTDOWN),
    IRVK(IRVK_BRIGHTNESSUP),
    IRVK(IRVK_BRIGHTNESSCENTER),
    IRVK(IRVK_BRIGHTNESSDOWN),
    IRVK(IRVK_0),
    IRVK(IRVK_1),
    IRVK(IRVK_2),
    IRVK(IRVK_3),
    IRVK(IRVK_4),
    IRVK(IRVK_5),
    IRVK(IRVK_6),
    IRVK(IRVK_7),
    IRVK(IRVK_8),
    IRVK(IRVK_9),
    IRVK(IRVK_PLAY),
    IRVK(IRVK_STOP),
    IRVK(IRVK_PAUSE),
    IRVK(IRVK_RECORD),
    IRVK(IRVK_FASTFORWARD),
    IRVK(IRVK_FASTBACKWARD),
    IRVK(IRVK_SKIPFORWARD),
    IRVK(IRVK_SKIPBACKWARD),
    IRVK(IRVK_BEGIN),
    IRVK(IRVK_END),
    IRVK(IRVK_BALANCELEFT),
    IRVK(IRVK_BALANCECENTER),
    IRVK(IRVK_BALANCERIGHT),
    IRVK(IRVK_BASSUP),
    IRVK(IRVK_BASSCENTER),
    IRVK(IRVK_BASSDOWN),
    IRVK(IRVK_TREBLEUP),
    IRVK(IRVK_TREBLECENTER),
    IRVK(IRVK_TREBLEDOWN),
    IRVK(IRVK_STEREO),
    IRVK(IRVK_MONO),
    IRVK(IRVK_MONOLEFT),
    IRVK(IRVK_MONORIGHT),
    IRVK(IRVK_EJECT),
    IRVK(IRVK_CANCEL),
    IRVK(IRVK_BACK),
    IRVK(IRVK_FORWARD),
    IRVK(IRVK_UNDO),
    IRVK(IRVK_REDO),
    IRVK(IRVK_AV),
    IRVK(IRVK_PVR),
    IRVK(IRVK_DVD),
    IRVK(IRVK_TV),
    IRVK(IRVK_RADIO),
    IRVK(IRVK_SATELLITE),
    IRVK(IRVK_AUDIO),
    IRVK(IRVK_CD),
    IRVK(IRVK_EPG),
    IRVK(IRVK_BALANCEFRONT),
    IRVK(IRVK_BALANCEMIDDLE),
    IRVK(IRVK_BALANCEREAR),
    IRVK(IRVK_CHANNELUP),
    IRVK(IRVK_CHANNELDOWN),
    IRVK(IRVK_SHOWMODULE),
    IRVK(IRVK_FULLSCREEN),
    IRVK(IRVK_GRABFOCUS),
    IRVK(IRVK_HELP),
    IRVK(IRVK_SETTINGS),
    IRVK(IRVK_TITLE),
    IRVK(IRVK_SUBTITLE),
    IRVK(IRVK_TARNEL),
    IRVK(IRVK_STREAMING),
    IRVK(IRVK_SCREENSHAPE),
    IRVK(IRVK_ASPECTRATIO),
    IRVK(IRVK_EPGNOWANDNEXT),
    IRVK(IRVK_EPGPROGRAMINFO),
    IRVK(IRVK_ZOOMIN),
    IRVK(IRVK_ZOOMOUT),
    IRVK(IRVK_HOME),
    IRVK(IRVK_ROOT),
    IRVK(IRVK_LBUTTONDOWN),
    IRVK(IRVK_MBUTTONDOWN),
    IRVK(IRVK_RBUTTONDOWN),
    IRVK(IRVK_LBUTTONUP),
    IRVK(IRVK_MBUTTONUP),
    IRVK(IRVK_RBUTTONUP),
    IRVK(IRVK_MOUSEWHEELUP),
    IRVK(IRVK_MOUSEWHEELDOWN),
    IRVK(IRVK_UPNP),
    IRVK(IRVK_SHOWVOLUME),
    IRVK(IRVK_EXTERNALMODULES),
    IRVK(IRVK_CUT),
    IRVK(IRVK_COPY),
    IRVK(IRVK_PASTE),
    IRVK(IRVK_DYNAMICPLACEHOLDER),
    IRVK(IRVK_SHUTDOWNHIBERNATE),
    IRVK(IRVK_SHUTDOWNLOGOFF),
    IRVK(IRVK_EXITSERVERMODE),
    IRVK(IRVK_SERVERMODE),
    IRVK(IRVK_SHUTDOWNCANCEL),
    IRVK(IRVK_SHUTDOWNREBOOT),
    IRVK(IRVK_SHUTDOWNRESTART),
    IRVK(IRVK_SHUTDOWNSLUMBER),
    IRVK(IRVK_SHUTDOWNSTANDBY),
    IRVK(IRVK_SHUTDOWNPC),
    IRVK(IRVK_SHUTDOWN),
};

#undef IRVK

// Keyboard keys with their Windows virtual-key codes, all between 0x01 and 0xFE, one a line.
// clang-format off
constexpr KeyName kVkTable[] = {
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

constexpr size_t kIrvkCount = std::size(kIrvkTable);
constexpr size_t kVkCount = std::size(kVkTable);
// Adding or removing a table entry means changing these counts too, or the build stops.
static_assert(kIrvkCount == 122 && kVkCount == 146);

// The name index: an open-addressing hash table over both tables, built at compile time. Every
// name occurs once across both tables (checked below), so the one entry equal to a name is the
// one that a search of the IRVK table and then the keyboard table, in order, would find first.

static_assert(kLongestKeyName <= 24, "three eight-byte words must cover a name");

constexpr uint64_t Byte(const char* p, size_t at, size_t shift) {
    return static_cast<uint64_t>(static_cast<unsigned char>(p[at])) << (8 * shift);
}

// Bytes from p as one number, the first byte lowest (the compiler makes each one load).
constexpr uint64_t FourBytes(const char* p) { return Byte(p, 0, 0) | Byte(p, 1, 1) | Byte(p, 2, 2) | Byte(p, 3, 3); }
constexpr uint64_t EightBytes(const char* p) { return FourBytes(p) | FourBytes(p + 4) << 32; }

// A name of 1 to kLongestKeyName bytes as three words: its first eight bytes (followed by zeros
// in a shorter name), bytes 8 to 15 when it is longer than 16, and its last eight when it is
// longer than 8 (else 0). Together they hold every byte, so two names of one length are equal
// exactly when their words are. Each is read without going past the name.
struct NameWords {
    uint64_t head, middle, tail;
};

constexpr uint64_t HeadWord(const char* p, size_t n) {
    if (n >= 8) return EightBytes(p);
    // Two four-byte reads that overlap, or three single bytes that may repeat.
    if (n >= 4) return FourBytes(p) | FourBytes(p + n - 4) << (8 * (n - 4));
    return Byte(p, 0, 0) | Byte(p, n / 2, n / 2) | Byte(p, n - 1, n - 1);
}

constexpr NameWords WordsOf(const char* p, size_t n) {
    return {HeadWord(p, n), n > 16 ? EightBytes(p + 8) : 0, n > 8 ? EightBytes(p + n - 8) : 0};
}

constexpr unsigned kNameIndexBits = 11;
constexpr size_t kNameIndexPlaces = size_t{1} << kNameIndexBits;

// A name's home place: its first and last eight bytes, mixed by multiplication. The names share
// their prefixes, so the last bytes carry most of the difference. A name followed by zero bytes
// has the same words, and so the same place: only the length tells them apart.
constexpr size_t NamePlace(const NameWords& w) {
    const uint64_t mixed = w.head * 0x9E3779B97F4A7C15ull ^ w.tail * 0xC2B2AE3D27D4EB4Full;
    return static_cast<size_t>((mixed * 0xFF51AFD7ED558CCDull) >> (64 - kNameIndexBits));
}

// A vocabulary entry as the index holds it.
struct IndexedName {
    NameWords words;
    uint32_t size;
    uint32_t code;
};

struct NameIndex {
    // Each place: 0 (free) or 1 + the entry's position in `entries`.
    uint16_t places[kNameIndexPlaces];
    IndexedName entries[kIrvkCount + kVkCount];
    // The longest probe run from a name's home place to its entry, counting the home place.
    unsigned longestRun;
    // Every name is 1 to kLongestKeyName bytes and occurs once.
    bool valid;
};

constexpr NameIndex MakeNameIndex() {
    NameIndex index{};
    KeyName names[kIrvkCount + kVkCount]{};
    size_t count = 0;
    for (const KeyName& k : kIrvkTable) names[count++] = k;
    for (const KeyName& k : kVkTable) names[count++] = k;
    index.valid = true;
    for (size_t i = 0; i < count; ++i) {
        const std::string_view name = names[i].name;
        if (name.size() > kLongestKeyName || name.empty()) {
            index.valid = false;
            return index;
        }
        const NameWords words = WordsOf(name.data(), name.size());
        size_t place = NamePlace(words);
        unsigned run = 1;
        for (; index.places[place] != 0; ++run) {
            if (names[index.places[place] - 1].name == name) index.valid = false;
            place = (place + 1) % kNameIndexPlaces;
        }
        index.places[place] = static_cast<uint16_t>(i + 1);
        index.entries[i] = {words, static_cast<uint32_t>(name.size()), names[i].code};
        if (run > index.longestRun) index.longestRun = run;
    }
    return index;
}

constexpr NameIndex kNameIndex = MakeNameIndex();
static_assert(kNameIndex.valid, "vocabulary names must be unique and 1 to kLongestKeyName bytes long");
// Few names share a home place: a search reads at most this many places.
static_assert(kNameIndex.longestRun <= 4, "the name hash spreads the names poorly");

}  // namespace

uint32_t KeyCodeFromName(std::string_view name) {
    const size_t n = name.size();
    if (n > kLongestKeyName || n == 0) return 0;
    const NameWords words = WordsOf(name.data(), n);
    // A name equal to this one lies within longestRun places from its home place.
    size_t place = NamePlace(words);
    for (unsigned run = 0; run < kNameIndex.longestRun; ++run, place = (place + 1) % kNameIndexPlaces) {
        const uint16_t at = kNameIndex.places[place];
        if (at == 0) return 0;
        const IndexedName& k = kNameIndex.entries[at - 1];
        if (((k.words.head ^ words.head) | (k.words.middle ^ words.middle) | (k.words.tail ^ words.tail)) == 0 &&
            k.size == n)
            return k.code;
    }
    return 0;
}

// The null test must precede the conversion, since building a string_view from a null pointer is
// undefined. The explicit conversion also selects the other overload; passing the bare pointer
// would call this function again without end.
uint32_t KeyCodeFromName(const char* name) { return name == nullptr ? 0 : KeyCodeFromName(std::string_view(name)); }

// Scans in table order because the index is sorted by name and cannot be searched by code. Should
// two IRVK entries share a code, the earlier one names it. Keyboard names are never returned.
const char* KeyNameFromCode(uint32_t code) {
    for (const KeyName& k : kIrvkTable)
        if (k.code == code) return k.name.data();
    return nullptr;
}

size_t IrvkCount() { return kIrvkCount; }
// The pointer refers to a literal, so it stays valid for the life of the module and must not be
// freed.
const char* IrvkName(size_t index) { return index < kIrvkCount ? kIrvkTable[index].name.data() : nullptr; }
// Here 0 can also be a real entry, IRVK_UNKNOWN at index 0, so a loop should stop at IrvkCount()
// and not at the first 0.
uint32_t IrvkCode(size_t index) { return index < kIrvkCount ? kIrvkTable[index].code : 0; }

size_t VkCount() { return kVkCount; }
const char* VkName(size_t index) { return index < kVkCount ? kVkTable[index].name.data() : nullptr; }
// No keyboard entry has code 0, so 0 here means the index is out of range: index 145 gives 0xFE,
// index 146 gives 0.
uint32_t VkCode(size_t index) { return index < kVkCount ? kVkTable[index].code : 0; }

}  // namespace keymap
