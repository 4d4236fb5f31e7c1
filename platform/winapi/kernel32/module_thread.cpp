// Detached threads that pin the library their code lives in (see module_thread.h).
#include "platform/winapi/kernel32/module_thread.h"

#include <dlfcn.h>
#include <pthread.h>

#include <new>

namespace {

struct LibraryThread {
    unsigned (*entry)(void*);
    void* arg;
    void* library;  // a dlopen reference on the library of entry's code, or null
};

void* Run(void* p) {
    LibraryThread block = *static_cast<LibraryThread*>(p);
    delete static_cast<LibraryThread*>(p);
    block.entry(block.arg);
    // From here on no code of that library runs on this thread.
    if (block.library != nullptr) dlclose(block.library);
    return nullptr;
}

void* PinLibrary(const void* codeAddress) {
    Dl_info info{};
    if (codeAddress == nullptr || dladdr(codeAddress, &info) == 0 || info.dli_fname == nullptr) return nullptr;
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

}  // namespace

int TovarraStartLibraryThread(unsigned (*entry)(void*), void* arg, const void* codeAddress) {
    auto* block = new (std::nothrow) LibraryThread{entry, arg, PinLibrary(codeAddress)};
    if (block == nullptr) return 0;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &Run, block) != 0) {
        if (block->library != nullptr) dlclose(block->library);
        delete block;
        return 0;
    }
    pthread_detach(thread);
    return 1;
}
