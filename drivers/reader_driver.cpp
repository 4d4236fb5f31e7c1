// The reader-thread lifecycle shared by the drivers that read on a worker of their own.
#include "drivers/reader_driver.h"

#include "drivers/worker_thread.h"
#include "hostlibs/dravix/dravix.h"

namespace drivers {

ReaderDriver::ReaderDriver(const char* traceName) : m_traceName(traceName) {}

void ReaderDriver::Trace(const char* what) const {
    if (DX_IsTraceEnabled()) DX_TRACE("%s: %s\n", m_traceName, what);
}

void ReaderDriver::Start(RawCodeSink* receiver) {
    Trace("Starting");
    // On the reader's own thread (a listener's direct call; the receiver hands its listeners'
    // changes to another thread) the reader cannot be waited for: a stop there only ends it, and
    // a start from another thread opens the link again.
    if (m_readerThread.IsCurrent()) return;
    StopSequence();
    m_startedFor.store(receiver, std::memory_order_release);
    m_receiver.store(receiver, std::memory_order_release);
    OpenLink();
}

void ReaderDriver::Stop() {
    Trace("Stopping");
    Halt();
}

void ReaderDriver::Halt() {
    m_running.store(false);
    StopSequence();
}

void ReaderDriver::Restart() {
    RawCodeSink* receiver = m_startedFor.load(std::memory_order_acquire);
    Stop();
    Start(receiver);
}

bool ReaderDriver::IsInitialised() { return m_running.load() && StatusReady(); }

bool ReaderDriver::StartReaderThread(platform::Thread& thread, platform::Thread::Entry entry, void* arg) {
    return thread.Start(entry, arg);
}

bool ReaderDriver::StartReader() {
    if (!StartReaderThread(m_readerThread, &ReaderDriver::ReaderEntry, this)) return false;
    m_readerThread.SetLowestPriority();
    return true;
}

void ReaderDriver::StopSequence() {
    if (m_readerThread.IsCurrent()) {
        Detach();
        return;
    }
    const bool joined = m_readerThread.Joinable();
    if (joined) {
        Detach();
        m_readerThread.Join();
    }
    CloseLink(joined);
}

unsigned ReaderDriver::ReaderEntry(void* self) {
    // Delivery may drop the receiver's last reference here; its teardown then goes elsewhere.
    WorkerThreadScope worker;
    auto* driver = static_cast<ReaderDriver*>(self);
    driver->m_readerActive.store(true, std::memory_order_release);
    driver->ReadLoop();
    driver->m_readerActive.store(false, std::memory_order_release);
    return 1;
}

}  // namespace drivers
