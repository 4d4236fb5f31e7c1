// The helpers a host compiles against besides the Windows API: the COM smart pointer and object
// template, and the portable host helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "tests/support/temp_registry.h"
#include "tovarra/com_object.h"
#include "tovarra/com_ptr.h"
#include "tovarra/host.h"

namespace {

using tovarra::ComObject;
using tovarra::ComPtr;

// A listener that reports its own destruction.
class Listener final : public ComObject<IReceiverCallback> {
public:
    // The counter belongs to the test and is written by the destructor, so it must outlive the
    // last reference to the listener.
    explicit Listener(std::atomic<int>* destroyed) : m_destroyed(destroyed) {}
    HRESULT STDMETHODCALLTYPE OnIRMessage(IReceiver*, ULONG, ULONG) override { return S_OK; }

private:
    // Private, so a test can neither put a Listener on the stack nor delete it directly; it has to
    // go through Release.
    ~Listener() override { ++*m_destroyed; }
    std::atomic<int>* m_destroyed;
};

TEST(ComObject, AnswersItsInterfacesAndGoesWithItsLastReference) {
    std::atomic<int> destroyed{0};
    // The new object's first reference passes to the smart pointer without another being added,
    // hence a count of 1.
    ComPtr<Listener> listener = tovarra::MakeComObject<Listener>(&destroyed);
    EXPECT_EQ(listener->References(), 1u);

    // The junk value shows that QueryInterface really writes its result. It matters most for the
    // refused interface below, where the pointer must come back null.
    void* unknown = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(listener->QueryInterface(IID_IUnknown, &unknown), S_OK);
    EXPECT_EQ(unknown, static_cast<IReceiverCallback*>(listener.Get()));
    void* other = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(listener->QueryInterface(IID_IReceiver, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(listener->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // One reference is the smart pointer's and one came from the successful query. The two failed
    // queries added none.
    EXPECT_EQ(listener->References(), 2u);
    // The query's reference sits in a plain void pointer, so nothing releases it automatically;
    // this brings the count back to 1.
    static_cast<IUnknown*>(unknown)->Release();

    ComPtr<IReceiverCallback> asCallback;
    ASSERT_EQ(listener.As(&asCallback), S_OK);
    EXPECT_EQ(listener->References(), 2u);
    // The second pointer alone now keeps the object alive, and the destructor runs only when that
    // one is reset too.
    listener.Reset();
    EXPECT_EQ(destroyed.load(), 0);
    asCallback.Reset();
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(ComObject, OneItsCreatorOwnsOnlyCounts) {
    class Owned final : public ComObject<IReceiverCallback, tovarra::Lifetime::OwnedByCreator> {
    public:
        HRESULT STDMETHODCALLTYPE OnIRMessage(IReceiver*, ULONG, ULONG) override { return S_OK; }
    } owned;
    // The count starts at 1 for the creator, so it goes 1, 2, 1, 0.
    EXPECT_EQ(owned.AddRef(), 2u);
    EXPECT_EQ(owned.Release(), 1u);
    EXPECT_EQ(owned.Release(), 0u);  // not deleted: it lives on this stack
    EXPECT_EQ(owned.References(), 0u);
}

TEST(ComPtr, SharesAdoptsMovesAndFillsOutParameters) {
    std::atomic<int> destroyed{0};
    Listener* raw = new Listener(&destroyed);  // count 1, the creator's
    {
        ComPtr<Listener> shared(raw);  // takes a reference of its own
        EXPECT_EQ(raw->References(), 2u);
        // A copy adds a reference (2 to 3), a move hands one over and empties its source (still
        // 3), and assigning to the emptied pointer adds one again (4).
        ComPtr<Listener> copy = shared;
        EXPECT_EQ(raw->References(), 3u);
        ComPtr<Listener> moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(raw->References(), 3u);
        copy = moved;
        EXPECT_EQ(raw->References(), 4u);
        copy = copy;  // assigning a pointer to itself keeps its reference
        EXPECT_EQ(raw->References(), 4u);
    }
    // The three smart pointers of the block each gave back one reference: 4 - 3 = 1, the
    // creator's.
    EXPECT_EQ(raw->References(), 1u);
    // Adopt takes over the existing reference without adding one, so the test must no longer
    // release raw itself.
    ComPtr<Listener> adopted = ComPtr<Listener>::Adopt(raw);  // the creator's reference
    EXPECT_EQ(raw->References(), 1u);

    ComPtr<IUnknown> out;
    ASSERT_EQ(adopted->QueryInterface(IID_IUnknown, out.PutVoid()), S_OK);
    EXPECT_EQ(raw->References(), 2u);
    out.Put();  // the old reference goes before the out-parameter is filled again
    EXPECT_EQ(raw->References(), 1u);
    // Detach empties the pointer without releasing, so the caller owes the Release. That call
    // takes the count from 1 to 0 and destroys the object; neither raw nor detached may be used
    // afterwards.
    Listener* detached = adopted.Detach();
    EXPECT_FALSE(adopted);
    EXPECT_EQ(detached->Release(), 0u);
    EXPECT_EQ(destroyed.load(), 1);

    ComPtr<IUnknown> none;
    ComPtr<IReceiverCallback> stillNone;
    // Converting an empty pointer reports an error instead of calling through null.
    EXPECT_EQ(none.As(&stillNone), E_POINTER);
}

#ifndef _WIN32  // POSIX only: the per-process registry file and its grouped updates
TEST(HostHelpers, RegistryLocationIsTheFileInUse) {
    TempRegistry registry;
    EXPECT_EQ(tovarra::RegistryLocation(), registry.Path());
}

TEST(HostHelpers, RegistryUpdateSavesOnlyWhatIsCommitted) {
    TempRegistry registry;
    // The lambda returns nothing because ASSERT_EQ leaves its function with a plain return.
    const auto write = [](const char* key) {
        HKEY h = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(h);
    };
    const auto exists = [](const char* key) {
        HKEY h = nullptr;
        // The check opens the key rather than creating it, since RegCreateKeyExA would make the
        // very key whose absence is tested.
        if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
        RegCloseKey(h);
        return true;
    };
    {
        // This update leaves scope without Commit, so the key written during it must be gone
        // afterwards.
        tovarra::RegistryUpdate update;
        write("Software\\Dropped");
    }
    EXPECT_FALSE(exists("Software\\Dropped"));
    {
        tovarra::RegistryUpdate update;
        write("Software\\Kept");
        EXPECT_TRUE(update.Commit());
    }
    EXPECT_TRUE(exists("Software\\Kept"));
}
#endif

TEST(HostHelpers, WaitMessageTakesWhatIsPostedAndTimesOut) {
    HWND window = CreateWindowExA(0, "Message", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // Destroyed, with what was posted to it, also when an ASSERT ends the test early.
    struct Owned {
        HWND window;
        ~Owned() {
            if (window != nullptr) DestroyWindow(window);
        }
    } owned{window};
    MSG msg{};
    EXPECT_FALSE(tovarra::WaitMessage(&msg, window, 0));
    ASSERT_TRUE(PostMessageA(window, WM_APP + 1, 7, 9));
    ASSERT_TRUE(tovarra::WaitMessage(&msg, window, 1000));
    EXPECT_EQ(msg.message, WM_APP + 1);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_EQ(msg.lParam, 9);
    EXPECT_FALSE(tovarra::WaitMessage(nullptr, window, 0));
    DestroyWindow(window);
    owned.window = nullptr;  // a destroyed handle may name another window later on Windows
    EXPECT_FALSE(tovarra::WaitMessage(&msg, window, 0));
}

}  // namespace
