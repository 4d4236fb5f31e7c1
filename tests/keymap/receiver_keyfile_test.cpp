/*
 * Checks how CReceiver keeps the name given to SetFilename and loads the file behind it. The
 * fixture gives the receiver a driver list with one null driver, and its helpers carry names in
 * and out as BSTRs, freeing each string themselves. The tests tell refused names, which leave the
 * stored one alone, from accepted ones, which are stored even when there is nothing to load. The
 * last test reloads files while a second thread dispatches codes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "drivers/null_ir_driver.h"
#include "platform/text.h"
#include "receiver/receiver.h"
#include "tests/support/temp_env.h"

namespace {

DriverList NullDriverOnly() {
    DriverList drivers;
    drivers.push_back(std::make_unique<NullIRDriver>());
    return drivers;
}

class ReceiverKeyFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The AddRef below is paired with the Release in TearDown, so the receiver lives for
        // exactly one test, inside the lifetime of settings_.
        receiver_ = new CReceiver(&NullDriverOnly);
        receiver_->AddRef();
    }
    void TearDown() override { receiver_->Release(); }

    HRESULT Set(const std::u16string& name) {
        // The explicit length lets empty names and names with embedded NULs reach SetFilename
        // whole; SysAllocString would cut them at the first NUL.
        BSTR b = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
        const HRESULT hr = receiver_->SetFilename(b);
        SysFreeString(b);
        return hr;
    }
    HRESULT SetNarrow(const std::string& name) { return Set(platform::NarrowToWide(name)); }
    std::string Get() {
        BSTR b = nullptr;
        EXPECT_EQ(receiver_->GetFilename(&b), S_OK);
        EXPECT_NE(b, nullptr);
        std::string name = platform::WideToNarrow(b);
        SysFreeString(b);
        return name;
    }

    TempSettings settings_;
    CReceiver* receiver_ = nullptr;
};

TEST_F(ReceiverKeyFile, NameIsEmptyBeforeAnySetFilename) {
    BSTR b = nullptr;
    ASSERT_EQ(receiver_->GetFilename(&b), S_OK);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 0u);
    SysFreeString(b);
    EXPECT_EQ(receiver_->GetFilename(nullptr), E_POINTER);
}

TEST_F(ReceiverKeyFile, UnusableNamesFailAndChangeNothing) {
    const std::string file = settings_.Dir().File("remote.keys");
    WriteFile(file, "IRVK_PLAY 1 0\n");
    // A good name goes in first, so that the final Get can show that the refused calls left it in
    // place.
    ASSERT_EQ(SetNarrow(file), S_OK);
    EXPECT_EQ(receiver_->SetFilename(nullptr), E_FAIL);
    EXPECT_EQ(Set(u""), E_FAIL);
    // The length 11 covers the NUL and the ten characters after it. Since a name ends at its first
    // NUL, this one counts as empty.
    EXPECT_EQ(Set(std::u16string(u"\0other.keys", 11)), E_FAIL);
    EXPECT_EQ(Get(), file);
}

TEST_F(ReceiverKeyFile, MissingOrEmptyFileIsAccepted) {
    const std::string missing = settings_.Dir().File("missing.keys");
    EXPECT_EQ(SetNarrow(missing), S_OK);
    EXPECT_EQ(Get(), missing);
    const std::string empty = settings_.Dir().File("empty.keys");
    WriteFile(empty, "");
    EXPECT_EQ(SetNarrow(empty), S_OK);
    EXPECT_EQ(Get(), empty);
    EXPECT_EQ(SetNarrow(settings_.Dir().Path()), S_OK);  // a directory
    EXPECT_EQ(Get(), settings_.Dir().Path());
}

TEST_F(ReceiverKeyFile, NameEndsAtItsFirstNul) {
    const std::string file = settings_.Dir().File("a.keys");
    EXPECT_EQ(Set(platform::NarrowToWide(file) + std::u16string(u"\0b.keys", 7)), S_OK);
    EXPECT_EQ(Get(), file);
}

TEST_F(ReceiverKeyFile, NonAsciiNameRoundTrips) {
    const std::u16string wide = platform::NarrowToWide(settings_.Dir().Path()) + u"/Fernbedienung-\u00FC\u20AC-\U0001F4FA.keys";
    WriteFile(platform::WideToNarrow(wide.c_str()), "IRVK_PLAY 1 0\n");
    ASSERT_EQ(Set(wide), S_OK);
    BSTR b = nullptr;
    ASSERT_EQ(receiver_->GetFilename(&b), S_OK);
    // Compared in UTF-16 by length, not through Get, so a loss in narrowing cannot hide here. The
    // last symbol takes a surrogate pair.
    EXPECT_EQ(std::u16string(b, SysStringLen(b)), wide);
    SysFreeString(b);
}

// Loading holds the receiver lock while the driver's thread looks codes up: run both at once
// (ThreadSanitizer watches the key map).
TEST_F(ReceiverKeyFile, LoadingWhileCodesArrive) {
    const std::string a = settings_.Dir().File("a.keys");
    const std::string b = settings_.Dir().File("b.keys");
    std::string textA, textB;
    for (int i = 0; i < 500; ++i) {
        textA += "IRVK_PLAY " + std::to_string(i) + " 0\n";
        textB += "IRVK_STOP " + std::to_string(i) + " 0\n";
    }
    WriteFile(a, textA);
    WriteFile(b, textB);
    std::atomic<bool> done{false};
    std::thread driver([&] {
        // The files list 0 to 499 and this loop runs through 0 to 599, so lookups both hit and
        // miss during loading.
        for (uint32_t i = 0; !done.load(); i = (i + 1) % 600) receiver_->DispatchRawCode(i, 0);
    });
    // Even rounds load b and odd rounds load a. Round 39 is the last, which is why a is the name
    // expected at the end.
    for (int round = 0; round < 40; ++round) EXPECT_EQ(SetNarrow(round % 2 ? a : b), S_OK);
    done.store(true);
    driver.join();
    EXPECT_EQ(Get(), a);
}

}  // namespace
