// Marks the threads on which the module itself runs work for a receiver (a driver's reader, a
// delivery). A receiver whose last reference is dropped on such a thread is torn down on another
// thread, because teardown waits for the driver's worker to end.
#pragma once

namespace drivers {

class WorkerThreadScope {
public:
    WorkerThreadScope();
    ~WorkerThreadScope();
    WorkerThreadScope(const WorkerThreadScope&) = delete;
    WorkerThreadScope& operator=(const WorkerThreadScope&) = delete;
};

// True while a WorkerThreadScope lives on the calling thread.
bool OnWorkerThread();

}  // namespace drivers
