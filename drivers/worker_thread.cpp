// The worker-thread mark: a count per thread, so scopes may nest (a delivery inside a reader).
#include "drivers/worker_thread.h"

namespace drivers {

namespace {
thread_local int t_workerDepth = 0;
}

WorkerThreadScope::WorkerThreadScope() { ++t_workerDepth; }
WorkerThreadScope::~WorkerThreadScope() { --t_workerDepth; }
bool OnWorkerThread() { return t_workerDepth > 0; }

}  // namespace drivers
