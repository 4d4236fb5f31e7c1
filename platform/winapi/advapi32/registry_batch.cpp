// A thread's grouped update: at most one per thread, nested by depth, holding the file's lock
// from the first begin to the last end.
#include "platform/winapi/advapi32/registry_batch.h"

#include <memory>

namespace platform {
namespace registry {

namespace {

thread_local Batch* t_batch = nullptr;

}  // namespace

Batch* CurrentBatch(const std::string& file) { return t_batch != nullptr && t_batch->file == file ? t_batch : nullptr; }

LSTATUS BeginBatch() {
    if (t_batch != nullptr) {
        ++t_batch->depth;
        return ERROR_SUCCESS;
    }
    auto batch = std::make_unique<Batch>();
    batch->file = RegistryFile();
    const LSTATUS status = LockAndLoad(batch->file, &batch->registry);
    if (status != ERROR_SUCCESS) return status;
    batch->depth = 1;
    t_batch = batch.release();
    return ERROR_SUCCESS;
}

LSTATUS EndBatch(bool commit) {
    if (t_batch == nullptr) return ERROR_INVALID_PARAMETER;
    if (--t_batch->depth > 0) return ERROR_SUCCESS;
    std::unique_ptr<Batch> batch(t_batch);
    t_batch = nullptr;
    if (!batch->changed) {
        KeepUnchanged(&batch->registry);
        return ERROR_SUCCESS;
    }
    if (!commit) return ERROR_SUCCESS;  // the changed tree is dropped with the batch
    return SaveAndKeep(&batch->registry);
}

}  // namespace registry
}  // namespace platform
