// The class object and the server frame behind the exports: results, the module lock count,
// and the cached class object.
#include <gtest/gtest.h>

#include <new>
#include <thread>
#include <vector>

#include "drivers/null_ir_driver.h"
#include "module/class_factory.h"
#include "module/com_server.h"
#include "receiver/module_lock.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_env.h"
#include "tovarra/com_object.h"
#include "tovarra/com_ptr.h"

namespace {

using tovarra::ComPtr;

drivers::DriverList NullOnly() {
    drivers::DriverList drivers;
    drivers.push_back(std::make_unique<drivers::NullIRDriver>());
    return drivers;
}

drivers::DriverList OutOfMemory() { throw std::bad_alloc(); }

class ClassFactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_factory = new com_server::CReceiverClassFactory(&NullOnly);
        m_before = receiver::ModuleLockCount();
    }
    void TearDown() override {
        // Also reached when SetUp ended early (a failed allocation there): then there is nothing.
        if (m_factory != nullptr) {
            EXPECT_EQ(0u, m_factory->Release());
        }
        EXPECT_EQ(m_before, receiver::ModuleLockCount());
    }
    TempSettings m_settings;
    com_server::CReceiverClassFactory* m_factory = nullptr;
    LONG m_before = 0;
};

TEST_F(ClassFactoryTest, CreatesAReceiverCountedOnceInTheModule) {
    IReceiver* receiver = nullptr;
    ASSERT_EQ(S_OK, m_factory->CreateInstance(nullptr, IID_IReceiver, reinterpret_cast<void**>(&receiver)));
    ASSERT_NE(nullptr, receiver);
    EXPECT_EQ(m_before + 1, receiver::ModuleLockCount());
    EXPECT_EQ(2u, receiver->AddRef());  // the count after creation is 1
    EXPECT_EQ(1u, receiver->Release());
    ULONG drivers = 0;
    EXPECT_EQ(S_OK, receiver->GetNumDrivers(&drivers));
    EXPECT_EQ(1u, drivers);
    EXPECT_EQ(0u, receiver->Release());
    EXPECT_EQ(m_before, receiver::ModuleLockCount());

    IUnknown* unknown = nullptr;
    ASSERT_EQ(S_OK, m_factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unknown)));
    EXPECT_EQ(0u, unknown->Release());
}

TEST_F(ClassFactoryTest, RefusedRequestsLeaveNothingAlive) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_POINTER, m_factory->CreateInstance(nullptr, IID_IReceiver, nullptr));
    tovarra::ComObject<IUnknown, tovarra::Lifetime::OwnedByCreator> outer;  // offered as an aggregate's outer object
    EXPECT_EQ(CLASS_E_NOAGGREGATION, m_factory->CreateInstance(&outer, IID_IUnknown, &out));
    EXPECT_EQ(nullptr, out);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, m_factory->CreateInstance(nullptr, IID_IReceiverCallback, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(E_NOINTERFACE, m_factory->CreateInstance(nullptr, IID_IClassFactory, &out));
    EXPECT_EQ(m_before, receiver::ModuleLockCount());
}

TEST_F(ClassFactoryTest, AFailedAllocationIsOutOfMemory) {
    com_server::CReceiverClassFactory* failing = new com_server::CReceiverClassFactory(&OutOfMemory);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_OUTOFMEMORY, failing->CreateInstance(nullptr, IID_IReceiver, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(m_before, receiver::ModuleLockCount());
    EXPECT_EQ(0u, failing->Release());
}

TEST_F(ClassFactoryTest, ClientReferencesAndLockServerMoveTheLockCount) {
    EXPECT_EQ(2u, m_factory->AddRef());  // 1 -> 2: a client holds it
    EXPECT_EQ(m_before + 1, receiver::ModuleLockCount());
    EXPECT_EQ(3u, m_factory->AddRef());
    EXPECT_EQ(m_before + 1, receiver::ModuleLockCount());
    EXPECT_EQ(2u, m_factory->Release());
    EXPECT_EQ(1u, m_factory->Release());  // 2 -> 1: only the module's own reference is left
    EXPECT_EQ(m_before, receiver::ModuleLockCount());

    EXPECT_EQ(S_OK, m_factory->LockServer(TRUE));
    EXPECT_EQ(S_OK, m_factory->LockServer(TRUE));
    EXPECT_EQ(m_before + 2, receiver::ModuleLockCount());
    EXPECT_EQ(S_OK, m_factory->LockServer(FALSE));
    EXPECT_EQ(S_OK, m_factory->LockServer(FALSE));

    ComPtr<IClassFactory> again;
    EXPECT_EQ(E_POINTER, m_factory->QueryInterface(IID_IClassFactory, nullptr));
    EXPECT_EQ(E_NOINTERFACE, m_factory->QueryInterface(IID_IReceiver, again.PutVoid()));
    EXPECT_EQ(nullptr, again.Get());
    ASSERT_EQ(S_OK, m_factory->QueryInterface(IID_IClassFactory, again.PutVoid()));
    EXPECT_EQ(m_before + 1, receiver::ModuleLockCount());
}

TEST_F(ClassFactoryTest, AnUnlockWithNoServerLockHeldChangesNothing) {
    IReceiver* receiver = nullptr;
    ASSERT_EQ(S_OK, m_factory->CreateInstance(nullptr, IID_IReceiver, reinterpret_cast<void**>(&receiver)));
    const LONG alive = receiver::ModuleLockCount();
    EXPECT_EQ(S_OK, m_factory->LockServer(FALSE));  // stray: no lock held
    EXPECT_EQ(S_OK, m_factory->LockServer(FALSE));
    EXPECT_EQ(alive, receiver::ModuleLockCount());
    EXPECT_EQ(S_FALSE, com_server::ServerCanUnloadNow());  // the receiver is still alive

    // A held lock is undone once; the unlocks after it are stray again.
    EXPECT_EQ(S_OK, m_factory->LockServer(TRUE));
    EXPECT_EQ(alive + 1, receiver::ModuleLockCount());
    EXPECT_EQ(S_OK, m_factory->LockServer(FALSE));
    EXPECT_EQ(S_OK, m_factory->LockServer(FALSE));
    EXPECT_EQ(alive, receiver::ModuleLockCount());
    EXPECT_EQ(0u, receiver->Release());
    EXPECT_EQ(m_before, receiver::ModuleLockCount());
}

TEST_F(ClassFactoryTest, ServerLocksFromManyThreadsBalance) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < 1000; ++i) {
                m_factory->LockServer(TRUE);
                m_factory->LockServer(FALSE);
                m_factory->LockServer(FALSE);  // stray unless another thread's lock is held
            }
        });
    for (auto& thread : threads) thread.join();
    // Stray unlocks may have undone other threads' locks, never more than were taken.
    EXPECT_EQ(m_before, receiver::ModuleLockCount());
}

TEST(ComServer, GetClassObjectResults) {
    TempSettings settings;
    const LONG before = receiver::ModuleLockCount();
    EXPECT_EQ(E_POINTER, com_server::ServerGetClassObject(CLSID_Receiver, IID_IClassFactory, nullptr));
    void* out = reinterpret_cast<void*>(1);
    for (const GUID& other : {CATID_InfraredRemoteControlDevice, IID_IReceiver, IID_IUnknown}) {
        out = reinterpret_cast<void*>(1);
        EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, com_server::ServerGetClassObject(other, IID_IClassFactory, &out));
        EXPECT_EQ(nullptr, out);
    }
    EXPECT_EQ(E_NOINTERFACE, com_server::ServerGetClassObject(CLSID_Receiver, IID_IReceiver, &out));
    EXPECT_EQ(nullptr, out);

    ComPtr<IClassFactory> first, second;
    ASSERT_EQ(S_OK, com_server::ServerGetClassObject(CLSID_Receiver, IID_IClassFactory, first.PutVoid()));
    ASSERT_EQ(S_OK, com_server::ServerGetClassObject(CLSID_Receiver, IID_IClassFactory, second.PutVoid()));
    EXPECT_EQ(first.Get(), second.Get());  // one cached class object
    EXPECT_EQ(S_FALSE, com_server::ServerCanUnloadNow());

    ComPtr<IReceiver> receiver;
    ASSERT_EQ(S_OK, first->CreateInstance(nullptr, IID_IReceiver, receiver.PutVoid()));
    first.Reset();
    second.Reset();
    EXPECT_EQ(before + 1, receiver::ModuleLockCount());  // only the receiver now
    receiver.Reset();
    EXPECT_EQ(before, receiver::ModuleLockCount());
    if (before == 0) {
        EXPECT_EQ(S_OK, com_server::ServerCanUnloadNow());
    }
}

TEST(ComServer, ConcurrentFirstRequestsShareOneClassObject) {
    com_server::ServerShutdown();  // start without a cached class object
    const LONG before = receiver::ModuleLockCount();
    constexpr int kThreads = 8;
    std::vector<ComPtr<IClassFactory>> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(
            [&got, i] { com_server::ServerGetClassObject(CLSID_Receiver, IID_IClassFactory, got[i].PutVoid()); });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_NE(nullptr, got[i].Get());
        EXPECT_EQ(got[0].Get(), got[i].Get());
    }
    EXPECT_EQ(before + 1, receiver::ModuleLockCount());
    got.clear();
    EXPECT_EQ(before, receiver::ModuleLockCount());
}

#ifndef _WIN32  // POSIX only: a registry file that cannot be written
TEST(ComServer, AFailedRegistrationIsTracedAndNothingReachesTheHostsStderr) {
    TempDir dir;
    WriteFile(dir.File("file"), "not a directory\n");
    // The registry would have to live below a regular file: nothing can be written.
    ScopedEnv registry("TOVARRA_REGISTRY", dir.File("file") + "/registry.reg");
    const std::string trace = dir.File("trace.log");
    ScopedEnv tracing("TOVARRA_TRACE", trace);
    testing::internal::CaptureStderr();
    const HRESULT hr = com_server::ServerRegister("/opt/tovarra/libtovarra.so");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_CANTWRITE));
    EXPECT_EQ(ReadFile(trace),
              "DllRegisterServer: registration script, line 3: registry error 1013 creating key "
              "'Tovarra.Receiver.1'\n");
}
#endif

}  // namespace
