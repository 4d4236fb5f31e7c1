// A driver that reads its device on a worker thread of its own: the start that opens the link
// and then the reader, the stop sequence that wakes and joins the reader and closes the link,
// and the rule for a start or stop a listener makes on the reader itself. The IRMan and LIRC
// drivers are built on it; each adds only its link.
#pragma once

#include <atomic>
#include <cstdint>

#include "drivers/ir_driver.h"
#include "platform/thread.h"

namespace drivers {

class ReaderDriver : public IRDriver {
public:
    // `traceName` begins the driver's trace lines ("IRManDriver: Starting").
    explicit ReaderDriver(const char* traceName);

    // Stops a reader left by a stop on its own thread, then opens the link for `receiver`.
    void Start(RawCodeSink* receiver) override;
    void Stop() override;
    // Ready only while the status says so: the two never disagree.
    bool IsInitialised() override;

    // True while the reader thread runs its loop.
    bool ReaderActive() const { return m_readerActive.load(std::memory_order_acquire); }

protected:
    // Opens the device or connection for the receiver in m_receiver, says each step in the
    // status, and on success ends with StartReader. On the host's thread: a link that may wait on
    // a network is left to the reader, with the status saying so until the reader settles it.
    virtual void OpenLink() = 0;
    // The reader's loop, on the reader thread; it returns once m_receiver is null or the link
    // is gone.
    virtual void ReadLoop() = 0;
    // Closes what the link holds; `readerJoined` says a reader ran and has ended. Without one the
    // stop may come from a status listener inside the opening itself, which still uses its link
    // and closes it once it finds itself stopped. On the host's thread, never while a reader runs.
    virtual void CloseLink(bool readerJoined) = 0;
    // Starts the reader thread; false when the platform could not create it.
    virtual bool StartReaderThread(platform::Thread& thread, platform::Thread::Entry entry, void* arg);

    // Starts the reader at the lowest priority; false when no thread could be made.
    bool StartReader();
    // What a destructor and Stop do: the driver is no longer running and its reader has ended.
    void Halt();
    // After an option was saved: stops and starts again for the receiver the driver was
    // started for (a stop clears the back-pointer, also one made on the reader thread before).
    void Restart();
    void Trace(const char* what) const;

    // Set by the host's thread once the link is open, cleared by a stop on any thread (a listener
    // may stop the driver on the reader thread), read by IsInitialised on any.
    std::atomic<bool> m_running{false};

private:
    // Wakes and joins the reader and closes the link; on the reader's own thread it only detaches
    // (the reader ends once the delivery in progress has returned, the link is closed by the next
    // stop or start on another thread).
    void StopSequence();
    static unsigned ReaderEntry(void* self);

    const char* const m_traceName;
    // The receiver of the last Start; unlike the back-pointer, which a stop clears, it stays.
    std::atomic<RawCodeSink*> m_startedFor{nullptr};
    std::atomic<bool> m_readerActive{false};
    platform::Thread m_readerThread;
};

}  // namespace drivers
