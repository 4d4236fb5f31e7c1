#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/null_ir_driver.h"
#include "keymap/key_file_reader.h"
#include "platform/file_store.h"
#include "platform/text.h"
#include "receiver/receiver.h"
#include "tests/support/gate.h"
#include "tests/support/temp_env.h"
#include "tovarra/com_object.h"
#include "tovarra/com_ptr.h"

#ifndef _WIN32
#include "tests/receiver/read_gate.h"
#endif

namespace {

using OleString = std::basic_string<OLECHAR>;

drivers::DriverList NullDriverOnly() {
    drivers::DriverList drivers;
    drivers.push_back(std::make_unique<drivers::NullIRDriver>());
    return drivers;
}

// A key listener that keeps the key codes it receives; a member of the test.
class KeyRecorder final : public tovarra::ComObject<IReceiverCallback, tovarra::Lifetime::OwnedByCreator> {
public:
    HRESULT STDMETHODCALLTYPE OnIRMessage(IReceiver*, ULONG keyCode, ULONG) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_keys.push_back(keyCode);
        return S_OK;
    }
    std::vector<ULONG> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::move(m_keys);
    }

private:
    std::mutex m_mutex;
    std::vector<ULONG> m_keys;
};

class ReceiverKeyFile : public ::testing::Test {
protected:
    void TearDown() override { m_receiver->RemoveCallback(&m_keys); }
    // The key codes one raw code reaches key listeners with.
    std::vector<ULONG> Press(uint32_t low, uint32_t high) {
        m_receiver->DispatchRawCode(low, high);
        return m_keys.Take();
    }

    HRESULT Set(const OleString& name) {
        BSTR b = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
        const HRESULT hr = m_receiver->SetFilename(b);
        SysFreeString(b);
        return hr;
    }
    // A file name (UTF-8) as the host's BSTR.
    HRESULT SetName(const std::string& name) { return Set(Wide(name)); }
    static OleString Wide(const std::string& name) {
        BSTR b = nullptr;
        EXPECT_EQ(platform::FileNameToBstr(name, &b), S_OK);
        OleString wide(b, SysStringLen(b));
        SysFreeString(b);
        return wide;
    }
    std::string Get() {
        BSTR b = nullptr;
        EXPECT_EQ(m_receiver->GetFilename(&b), S_OK);
        EXPECT_NE(b, nullptr);
        std::string name;
        EXPECT_TRUE(platform::WideToFileName(b, &name));
        SysFreeString(b);
        return name;
    }

    TempSettings m_settings;
    KeyRecorder m_keys;
    // Made after the settings it reads, gone before the listener it may hold.
    tovarra::ComPtr<receiver::CReceiver> m_receiver{new receiver::CReceiver(&NullDriverOnly)};
};

TEST_F(ReceiverKeyFile, NameIsEmptyBeforeAnySetFilename) {
    BSTR b = nullptr;
    ASSERT_EQ(m_receiver->GetFilename(&b), S_OK);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 0u);
    SysFreeString(b);
    EXPECT_EQ(m_receiver->GetFilename(nullptr), E_POINTER);
}

TEST_F(ReceiverKeyFile, UnusableNamesFailAndChangeNothing) {
    const std::string file = m_settings.Dir().File("remote.keys");
    WriteFile(file, "IRVK_PLAY 1 0\n");
    ASSERT_EQ(SetName(file), S_OK);
    EXPECT_EQ(m_receiver->SetFilename(nullptr), E_FAIL);
    EXPECT_EQ(Set(OLESTR("")), E_FAIL);
    EXPECT_EQ(Set(OleString(OLESTR("\0other.keys"), 11)), E_FAIL);
    EXPECT_EQ(Get(), file);
}

TEST_F(ReceiverKeyFile, BindingsFollowTheNamedFile) {
    using Keys = std::vector<ULONG>;
    ASSERT_EQ(m_receiver->AddCallback(&m_keys), S_OK);
    EXPECT_EQ(Press(0x78563412, 0xBC9A), Keys{});  // no key file yet
    ASSERT_EQ(SetName(TOVARRA_KEYMAP_FIXTURES "/lounge.keys"), S_OK);
    EXPECT_EQ(Press(0x78563412, 0xBC9A), Keys{IRVK_PLAY});
    EXPECT_EQ(Press(0x1F2E3D4C, 0), Keys{IRVK_PAUSE});
    EXPECT_EQ(Press(0x11223344, 0x5566), Keys{});
    EXPECT_EQ(Press(0x78563412, 0xBC9B), Keys{});

    // An unusable name keeps the bindings.
    EXPECT_EQ(Set(OLESTR("")), E_FAIL);
    EXPECT_EQ(Press(0x78563412, 0xBC9A), Keys{IRVK_PLAY});

    // A changed file is read again when it is named again.
    const std::string file = m_settings.Dir().File("remote.keys");
    WriteFile(file, "IRVK_MENU 1 0\n");
    ASSERT_EQ(SetName(file), S_OK);
    EXPECT_EQ(Press(0x78563412, 0xBC9A), Keys{});
    EXPECT_EQ(Press(1, 0), Keys{IRVK_MENU});
    WriteFile(file, "IRVK_BACK 1 0\nIRVK_HOME 2 0\n");
    ASSERT_EQ(SetName(file), S_OK);
    EXPECT_EQ(Press(1, 0), Keys{IRVK_BACK});
    EXPECT_EQ(Press(2, 0), Keys{IRVK_HOME});

    // A missing file leaves no binding at all.
    ASSERT_EQ(SetName(m_settings.Dir().File("missing.keys")), S_OK);
    EXPECT_EQ(Press(1, 0), Keys{});
    EXPECT_EQ(Press(2, 0), Keys{});
}

TEST_F(ReceiverKeyFile, MissingOrEmptyFileIsAccepted) {
    const std::string missing = m_settings.Dir().File("missing.keys");
    EXPECT_EQ(SetName(missing), S_OK);
    EXPECT_EQ(Get(), missing);
    const std::string empty = m_settings.Dir().File("empty.keys");
    WriteFile(empty, "");
    EXPECT_EQ(SetName(empty), S_OK);
    EXPECT_EQ(Get(), empty);
    EXPECT_EQ(SetName(m_settings.Dir().Path()), S_OK);  // a directory
    EXPECT_EQ(Get(), m_settings.Dir().Path());
}

TEST_F(ReceiverKeyFile, NameEndsAtItsFirstNul) {
    const std::string file = m_settings.Dir().File("a.keys");
    EXPECT_EQ(Set(Wide(file) + OleString(OLESTR("\0b.keys"), 7)), S_OK);
    EXPECT_EQ(Get(), file);
}

// Names beyond any ANSI code page (a folder in Cyrillic, a file in Japanese with a character beyond
// the BMP), on Windows as anywhere: the file is read, and GetFilename gives back the very text.
TEST_F(ReceiverKeyFile, NameOutsideTheAnsiCodePageLoadsAndComesBackExactly) {
    using Keys = std::vector<ULONG>;
    const OleString folder = Wide(m_settings.Dir().Path()) + OLESTR("/\u043A\u043B\u044E\u0447");
    const OleString wide = folder + OLESTR("/\u30EA\u30E2\u30B3\u30F3-\U0001F4FA.keys");
    std::string folderName, fileName;
    ASSERT_TRUE(platform::WideToFileName(folder.c_str(), &folderName));
    ASSERT_TRUE(platform::WideToFileName(wide.c_str(), &fileName));
    ASSERT_TRUE(platform::files::MakeDirectories(folderName, 0700));
    ASSERT_TRUE(platform::files::ReplaceFileContents(fileName, "IRVK_PLAY 1 0\n", 0600));
    ASSERT_EQ(m_receiver->AddCallback(&m_keys), S_OK);
    ASSERT_EQ(Set(wide), S_OK);
    EXPECT_EQ(Press(1, 0), Keys{IRVK_PLAY});
    BSTR b = nullptr;
    ASSERT_EQ(m_receiver->GetFilename(&b), S_OK);
    EXPECT_EQ(OleString(b, SysStringLen(b)), wide);
    SysFreeString(b);
}

// Loading swaps each new map in while the driver's thread looks codes up: run both at once
// (ThreadSanitizer watches the key map).
TEST_F(ReceiverKeyFile, LoadingWhileCodesArrive) {
    const std::string a = m_settings.Dir().File("a.keys");
    const std::string b = m_settings.Dir().File("b.keys");
    std::string textA, textB;
    for (int i = 0; i < 500; ++i) {
        textA += "IRVK_PLAY " + std::to_string(i) + " 0\n";
        textB += "IRVK_STOP " + std::to_string(i) + " 0\n";
    }
    WriteFile(a, textA);
    WriteFile(b, textB);
    ASSERT_EQ(m_receiver->AddCallback(&m_keys), S_OK);
    std::atomic<bool> done{false};
    std::thread driver([&] {
        for (uint32_t i = 0; !done.load(); i = (i + 1) % 600) m_receiver->DispatchRawCode(i, 0);
    });
    for (int round = 0; round < 40; ++round) EXPECT_EQ(SetName(round % 2 ? a : b), S_OK);
    done.store(true);
    driver.join();
    EXPECT_EQ(Get(), a);
    // Each code met either file whole: bound codes gave one of its two keys, never anything else.
    for (ULONG key : m_keys.Take()) EXPECT_TRUE(key == IRVK_PLAY || key == IRVK_STOP) << key;
}

// A name with a character that has no UTF-8 form (a lone surrogate) is refused: the '?' it would
// become names another file (on POSIX; on Windows it names none). Nothing is loaded, and the name
// and bindings stay.
TEST_F(ReceiverKeyFile, NameWithoutAUtf8FormIsRefused) {
    using Keys = std::vector<ULONG>;
    const std::string dir = m_settings.Dir().Path();
    const std::string file = dir + "/remote.keys";
    WriteFile(file, "IRVK_PLAY 1 0\n");
#ifndef _WIN32  // '?' may stand in a file name on POSIX only
    // The files the names would name with each lone surrogate as '?'.
    for (const char* other : {"/?.keys", "/??.keys", "/remote.keys?"}) WriteFile(dir + other, "IRVK_STOP 1 0\n");
#endif
    ASSERT_EQ(m_receiver->AddCallback(&m_keys), S_OK);
    ASSERT_EQ(SetName(file), S_OK);

    const OleString base = Wide(dir + "/");
    const OLECHAR high[] = {0xD83D, 0};
    const OLECHAR low[] = {0xDCFA, 0};
    struct Case {
        const char* what;
        OleString name;
    };
    const Case cases[] = {
        {"lone high surrogate", base + high + OLESTR(".keys")},
        {"lone low surrogate", base + low + OLESTR(".keys")},
        {"pair in the wrong order", base + low + high + OLESTR(".keys")},
        {"high surrogate at the end", Wide(file) + high},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Set(c.name), E_INVALIDARG);
        EXPECT_EQ(Get(), file);
        EXPECT_EQ(Press(1, 0), Keys{IRVK_PLAY});
    }
#ifndef _WIN32
    // Only the name up to its first NUL counts: a lone surrogate after it is not looked at.
    const OLECHAR nulThenLone[] = {0, 0xD83D};
    EXPECT_EQ(Set(Wide(dir + "/?.keys") + OleString(nulThenLone, 2)), S_OK);
    EXPECT_EQ(Get(), dir + "/?.keys");
    EXPECT_EQ(Press(1, 0), Keys{IRVK_STOP});
#endif
}

#ifndef _WIN32  // POSIX only: a pipe in place of the file, and a read the test itself holds up
// A pipe put in place of the key file: naming it again answers at once and leaves no bindings.
// With no writer, a blocking open would wait for one for ever (holding up every other call);
// with a writer, the text in the pipe is not read.
TEST_F(ReceiverKeyFile, APipeInPlaceOfTheFileIsNeitherWaitedForNorRead) {
    using Keys = std::vector<ULONG>;
    const std::string file = m_settings.Dir().File("remote.keys");
    const std::string fifo = m_settings.Dir().File("remote.fifo");
    ASSERT_EQ(m_receiver->AddCallback(&m_keys), S_OK);
    for (bool writer : {false, true}) {
        SCOPED_TRACE(writer ? "a writer holds the pipe open" : "no writer");
        WriteFile(file, "IRVK_PLAY 1 0\n");
        ASSERT_EQ(SetName(file), S_OK);
        ASSERT_EQ(Press(1, 0), Keys{IRVK_PLAY});
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        ASSERT_EQ(std::rename(fifo.c_str(), file.c_str()), 0);
        int fd = -1;
        if (writer) {
            fd = open(file.c_str(), O_RDWR | O_NONBLOCK);  // a pipe opened both ways waits for no one
            ASSERT_GE(fd, 0);
            const char text[] = "IRVK_STOP 1 0\n";
            ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
        }
        EXPECT_EQ(SetName(file), S_OK);
        EXPECT_EQ(Get(), file);
        EXPECT_EQ(Press(1, 0), Keys{});
        if (fd >= 0) close(fd);
        ASSERT_EQ(std::remove(file.c_str()), 0);
    }
}

// Reading a key file holds no lock. While a large file is being read (held in its second read, so
// the first part has been parsed), a code is delivered with the bindings of the file named before
// and another host call answers; the new bindings take effect whole when SetFilename returns.
TEST_F(ReceiverKeyFile, DeliveriesGoOnWhileAFileIsRead) {
    using Keys = std::vector<ULONG>;
    const std::string before = m_settings.Dir().File("before.keys");
    WriteFile(before, "IRVK_PLAY 1 0\n");
    const std::string large = m_settings.Dir().File("large.keys");
    std::string text = "IRVK_STOP 1 0\n";
    uint32_t last = 1;
    while (text.size() <= 2 * keymap::kKeyFileChunkSize) {
        char line[32];
        std::snprintf(line, sizeof line, "IRVK_MENU %X 0\n", ++last);
        text += line;
    }
    WriteFile(large, text);
    ASSERT_EQ(m_receiver->AddCallback(&m_keys), S_OK);
    ASSERT_EQ(SetName(before), S_OK);

    ReadGate gate(large, 2);
    std::thread loader([&] { EXPECT_EQ(SetName(large), S_OK); });
    gate.WaitUntilHeld();
    Gate done;
    std::string nameDuringLoad;
    std::thread other([&] {
        m_receiver->DispatchRawCode(1, 0);
        nameDuringLoad = Get();
        done.Open();
    });
    // Bounded only so that a stalled delivery fails the test instead of hanging it.
    const bool finished = done.WaitFor(std::chrono::minutes(1));
    gate.Release();
    other.join();
    loader.join();
    EXPECT_TRUE(finished) << "the delivery waited for the load";
    EXPECT_EQ(m_keys.Take(), Keys{IRVK_PLAY});
    EXPECT_EQ(nameDuringLoad, before);

    EXPECT_EQ(Get(), large);
    EXPECT_EQ(Press(1, 0), Keys{IRVK_STOP});
    EXPECT_EQ(Press(last, 0), Keys{IRVK_MENU});
}
#endif

}  // namespace
