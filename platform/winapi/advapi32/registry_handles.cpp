// The table of opened keys: an opened key is a heap object whose address is the handle, valid
// while it is in the table, so a stale or foreign handle is refused rather than followed.
#include "platform/winapi/advapi32/registry_handles.h"

#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_set>

namespace platform {
namespace registry {

namespace {

const HKEY kRootHandles[kRootCount] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
                                       HKEY_CURRENT_CONFIG};

constexpr uint32_t kHandleMagic = 0x52454b59;

struct OpenKey {
    uint32_t magic = kHandleMagic;
    int root = 0;
    Path path;
};

std::mutex g_handleMutex;
std::unordered_set<OpenKey*>& Handles() {
    static auto* handles = new std::unordered_set<OpenKey*>();
    return *handles;
}

}  // namespace

bool Resolve(HKEY key, int* root, Path* path) {
    for (int i = 0; i < kRootCount; ++i) {
        if (key == kRootHandles[i]) {
            *root = i;
            path->clear();
            return true;
        }
    }
    std::lock_guard<std::mutex> guard(g_handleMutex);
    auto* open = reinterpret_cast<OpenKey*>(key);
    if (Handles().count(open) == 0) return false;
    *root = open->root;
    *path = open->path;
    return true;
}

HKEY NewHandle(int root, const Path& path) {
    auto* open = new (std::nothrow) OpenKey();
    if (open == nullptr) return nullptr;
    open->root = root;
    open->path = path;
    std::lock_guard<std::mutex> guard(g_handleMutex);
    Handles().insert(open);
    return reinterpret_cast<HKEY>(open);
}

bool ReleaseHandle(HKEY key) {
    for (int i = 0; i < kRootCount; ++i)
        if (key == kRootHandles[i]) return true;
    auto* open = reinterpret_cast<OpenKey*>(key);
    {
        std::lock_guard<std::mutex> guard(g_handleMutex);
        if (Handles().erase(open) == 0) return false;
    }
    delete open;
    return true;
}

}  // namespace registry
}  // namespace platform
