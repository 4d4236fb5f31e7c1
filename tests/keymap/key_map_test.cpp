#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "keymap/key_map.h"
#include "tests/support/temp_env.h"
#include "tovarra/tovarra.h"

namespace {

TEST(KeyMap, WorkedExampleYieldsExactlyThreeBindings) {
    keymap::KeyMap map;
    map.Load(TOVARRA_KEYMAP_FIXTURES "/lounge.keys");
    EXPECT_EQ(map.Count(), 3u);
    EXPECT_EQ(map.Lookup(0x78563412, 0xBC9A), IRVK_PLAY);  // not IRVK_RECORD: the first binding wins
    EXPECT_EQ(map.Lookup(0x0A0B0C0D, 0xF00F), IRVK_STOP);
    EXPECT_EQ(map.Lookup(0x1F2E3D4C, 0), IRVK_PAUSE);
    EXPECT_EQ(map.Lookup(0x11223344, 0x5566), 0u);  // the VK_ line binds nothing
    // All 64 bits must match.
    EXPECT_EQ(map.Lookup(0x78563412, 0xBC9B), 0u);
    EXPECT_EQ(map.Lookup(0x78563412, 0), 0u);
    EXPECT_EQ(map.Lookup(0x1F2E3D4C, 1), 0u);
    EXPECT_EQ(map.FileName(), TOVARRA_KEYMAP_FIXTURES "/lounge.keys");
}

// An expected result: the two halves of the raw code and the key code that Lookup must return for
// them.
struct Binding {
    uint32_t low, high, code;
};

struct BindCase {
    const char* what;
    const char* text;
    std::vector<Binding> bindings;
};

TEST(KeyMap, Bindings) {
    const BindCase cases[] = {
        {"duplicate raw code: the first wins", "IRVK_PLAY 1 2\nIRVK_STOP 1 2\n", {{1, 2, IRVK_PLAY}}},
        {"same name under two raw codes", "IRVK_PLAY 1 2\nIRVK_PLAY 3 4\n", {{1, 2, IRVK_PLAY}, {3, 4, IRVK_PLAY}}},
        {"code 0 does not claim its raw code", "IRVK_UNKNOWN 1 2\nIRVK_NOPE 1 2\nIRVK_STOP 1 2\n", {{1, 2, IRVK_STOP}}},
        {"digits of either case are one raw code", "IRVK_PLAY abc 0\nIRVK_STOP 0xABC 0\n", {{0xABC, 0, IRVK_PLAY}}},
        {"bindings before a stop stay", "IRVK_PLAY 1 2\nIf in doubt, ask\nIRVK_STOP 3 4\n", {{1, 2, IRVK_PLAY}}},
        {"largest halves", "IRVK_CUT FFFFFFFF FFFFFFFF\n", {{0xFFFFFFFF, 0xFFFFFFFF, IRVK_CUT}}},
        {"empty file", "", {}},
        {"no token begins with I", "Name\n; IRVK_PLAY 1 2\nVK_RETURN 1 2\n", {}},
    };
    TempDir dir;
    for (const BindCase& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir.File("case.keys"), c.text);
        keymap::KeyMap map;
        map.Load(dir.File("case.keys").c_str());
        EXPECT_EQ(map.Count(), c.bindings.size());
        for (const Binding& b : c.bindings) EXPECT_EQ(map.Lookup(b.low, b.high), b.code);
    }
}

TEST(KeyMap, LoadReplacesBindingsAndRereadsAChangedFile) {
    TempDir dir;
    const std::string file = dir.File("remote.keys");
    WriteFile(file, "IRVK_PLAY 1 0\nIRVK_STOP 2 0\n");
    keymap::KeyMap map;
    map.Load(file.c_str());
    EXPECT_EQ(map.Count(), 2u);

    WriteFile(file, "IRVK_PAUSE 1 0\n");
    map.Load(file.c_str());
    EXPECT_EQ(map.Count(), 1u);
    EXPECT_EQ(map.Lookup(1, 0), IRVK_PAUSE);
    EXPECT_EQ(map.Lookup(2, 0), 0u);
}

TEST(KeyMap, SwapExchangesBindingsAndName) {
    keymap::KeyMap current, loaded;
    current.Load(TOVARRA_KEYMAP_FIXTURES "/lounge.keys");
    TempDir dir;
    WriteFile(dir.File("b.keys"), "IRVK_MENU 1 0\n");
    loaded.Load(dir.File("b.keys").c_str());
    current.Swap(loaded);
    EXPECT_EQ(current.FileName(), dir.File("b.keys"));
    EXPECT_EQ(current.Count(), 1u);
    EXPECT_EQ(current.Lookup(1, 0), IRVK_MENU);
    EXPECT_EQ(loaded.FileName(), TOVARRA_KEYMAP_FIXTURES "/lounge.keys");
    EXPECT_EQ(loaded.Count(), 3u);
    EXPECT_EQ(loaded.Lookup(0x78563412, 0xBC9A), IRVK_PLAY);
}

TEST(KeyMap, EmptyNameChangesNothing) {
    TempDir dir;
    WriteFile(dir.File("a.keys"), "IRVK_PLAY 1 0\n");
    keymap::KeyMap map;
    EXPECT_EQ(map.FileName(), "");
    map.Load(dir.File("a.keys").c_str());
    map.Load("");
    map.Load(nullptr);
    EXPECT_EQ(map.FileName(), dir.File("a.keys"));
    EXPECT_EQ(map.Lookup(1, 0), IRVK_PLAY);
}

TEST(KeyMap, FilesThatCannotBeReadLeaveNoBindingsAndKeepTheName) {
    TempDir dir;
    WriteFile(dir.File("a.keys"), "IRVK_PLAY 1 0\n");
    for (const std::string& name : {dir.File("missing.keys"), dir.Path(), dir.File("missing/dir/x.keys")}) {
        keymap::KeyMap map;
        map.Load(dir.File("a.keys").c_str());
        ASSERT_EQ(map.Count(), 1u);
        map.Load(name.c_str());
        EXPECT_EQ(map.Count(), 0u) << name;
        EXPECT_EQ(map.FileName(), name);
    }
}

#ifndef _WIN32  // POSIX only: named pipes and /dev/zero
TEST(KeyMap, PipesAndDevicesAreNotRead) {
    TempDir dir;
    const std::string fifo = dir.File("remote.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Neither waits for a writer nor reads an endless stream.
    for (const std::string& name : {fifo, std::string("/dev/zero")}) {
        keymap::KeyMap map;
        map.Load(TOVARRA_KEYMAP_FIXTURES "/lounge.keys");
        map.Load(name.c_str());
        EXPECT_EQ(map.Count(), 0u) << name;
        EXPECT_EQ(map.FileName(), name);
    }
}

// A terminal named as the key file is not read, and opening it to find that out does not make
// it the controlling terminal of a process that has none (a host running as a daemon), which
// would then get the terminal's hang-up signals.
TEST(KeyMap, ATerminalIsNotTakenAsTheControllingTerminal) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A new session, which has no controlling terminal until it opens one.
        if (setsid() < 0) _exit(3);
        keymap::KeyMap map;
        map.Load(terminal.c_str());
        if (map.Count() != 0 || map.FileName() != terminal) _exit(2);
        const int tty = open("/dev/tty", O_RDONLY | O_NOCTTY);
        _exit(tty >= 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the terminal became the controlling terminal";
}
#endif

TEST(KeyMap, RelativeNameIsTakenFromTheCurrentDirectory) {
    TempDir dir;
    WriteFile(dir.File("here.keys"), "IRVK_MENU 7 0\n");
    char* previous = getcwd(nullptr, 0);
    ASSERT_NE(previous, nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    keymap::KeyMap map;
    map.Load("here.keys");
    EXPECT_EQ(chdir(previous), 0);
    free(previous);
    EXPECT_EQ(map.Lookup(7, 0), IRVK_MENU);
    EXPECT_EQ(map.FileName(), "here.keys");
}

TEST(KeyMap, HundredThousandEntries) {
    TempDir dir;
    std::string text;
    for (uint32_t i = 0; i < 100000; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "IRVK_PLAY %08X %X\n", i * 2654435761u, i & 0xFFFF);
        text += line;
    }
    WriteFile(dir.File("big.keys"), text);
    keymap::KeyMap map;
    map.Load(dir.File("big.keys").c_str());
    EXPECT_EQ(map.Count(), 100000u);
    EXPECT_EQ(map.Lookup(99999u * 2654435761u, 99999 & 0xFFFF), IRVK_PLAY);
}

std::string EntryLine(const char* name, uint64_t raw) {
    char line[96];
    std::snprintf(line, sizeof line, "%s %X %X\n", name, static_cast<unsigned>(raw & 0xFFFFFFFF),
                  static_cast<unsigned>(raw >> 32));
    return line;
}

// A large file in no order, most raw codes bound several times over with different keys and
// some first named by an entry that binds nothing: each code keeps the key of its first binding.
TEST(KeyMap, FirstBindingOfEachCodeWinsInALargeUnsortedFile) {
    const char* const names[] = {"IRVK_PLAY", "IRVK_STOP", "IRVK_MENU", "IRVK_UP", "IRVK_NOPE", "IRVK_UNKNOWN"};
    const uint32_t keys[] = {IRVK_PLAY, IRVK_STOP, IRVK_MENU, IRVK_UP, 0, 0};
    std::mt19937_64 random(5);
    std::vector<uint64_t> pool;
    for (int i = 0; i < 6000; ++i) pool.push_back(random());
    // Codes that differ only in one byte, so every byte of the sort is exercised.
    for (uint64_t b = 0; b < 256; ++b) pool.push_back(uint64_t{0x1122334455667700} | b);
    pool.push_back(0);
    pool.push_back(UINT64_MAX);
    std::string text;
    std::map<uint64_t, uint32_t> first;
    for (int i = 0; i < 20000; ++i) {
        const uint64_t raw = pool[random() % pool.size()];
        const size_t which = random() % std::size(names);
        text += EntryLine(names[which], raw);
        if (keys[which] != 0) first.emplace(raw, keys[which]);
    }
    TempDir dir;
    WriteFile(dir.File("big.keys"), text);
    keymap::KeyMap map;
    map.Load(dir.File("big.keys").c_str());
    EXPECT_EQ(map.Count(), first.size());
    size_t wrong = 0;
    for (uint64_t raw : pool) {
        auto it = first.find(raw);
        const uint32_t want = it == first.end() ? 0 : it->second;
        if (map.Lookup(static_cast<uint32_t>(raw), static_cast<uint32_t>(raw >> 32)) != want) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
}

// Maps of many sizes, below and above the size up to which a map is hashed and around the sizes
// that fill the tree's levels exactly: every bound code is found and its neighbours, the
// extremes and codes with the halves exchanged are not (unless bound themselves).
TEST(KeyMap, LookupsHitAndMissAtEverySize) {
    const size_t sizes[] = {0, 1, 2, 3, 7, 8, 50, 127, 128, 129, 255, 256, 1000, 4095, 4096};
    const uint32_t keys[] = {IRVK_PLAY, IRVK_STOP, IRVK_MENU, IRVK_PAUSE};
    const char* const names[] = {"IRVK_PLAY", "IRVK_STOP", "IRVK_MENU", "IRVK_PAUSE"};
    TempDir dir;
    for (size_t size : sizes) {
        SCOPED_TRACE(testing::Message() << size << " bindings");
        // Codes spaced out so each has unbound neighbours; the largest possible code among them.
        std::mt19937_64 random(size);
        std::map<uint64_t, uint32_t> bound;
        std::string text;
        while (bound.size() < size) {
            const uint64_t raw = bound.empty() && size > 2 ? UINT64_MAX - 1 : (random() | 1) & ~uint64_t{2};
            const size_t which = bound.size() % 4;
            if (bound.emplace(raw, keys[which]).second) text += EntryLine(names[which], raw);
        }
        WriteFile(dir.File("sized.keys"), text);
        keymap::KeyMap map;
        map.Load(dir.File("sized.keys").c_str());
        ASSERT_EQ(map.Count(), size);
        const auto lookup = [&map](uint64_t raw) {
            return map.Lookup(static_cast<uint32_t>(raw), static_cast<uint32_t>(raw >> 32));
        };
        const auto expected = [&bound](uint64_t raw) {
            auto it = bound.find(raw);
            return it == bound.end() ? 0u : it->second;
        };
        size_t wrong = 0;
        for (const auto& [raw, key] : bound) {
            if (lookup(raw) != key) ++wrong;
            const uint64_t others[] = {raw - 1, raw + 1, raw ^ (uint64_t{1} << 63), (raw << 32) | (raw >> 32)};
            for (uint64_t other : others)
                if (lookup(other) != expected(other)) ++wrong;
        }
        const uint64_t extremes[] = {0, UINT64_MAX, 1, UINT64_MAX - 2};
        for (uint64_t extreme : extremes)
            if (lookup(extreme) != expected(extreme)) ++wrong;
        EXPECT_EQ(wrong, 0u);
    }
}

}  // namespace
