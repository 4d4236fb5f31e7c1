// The stand-in for the C library's read in the receiver tests, and the gate it holds reads at.
#include "tests/receiver/read_gate.h"

#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::atomic<ReadGate*> g_gate{nullptr};
}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
    if (ReadGate* gate = g_gate.load()) gate->OnRead(fd);
    using Read = ssize_t (*)(int, void*, size_t);
    // RTLD_NEXT skips this definition; a plain call to read would recurse.
    static const Read next = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(fd, buffer, size);
}

ReadGate::ReadGate(const std::string& path, int which) : m_which(which) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // Device and inode are compared instead of the path, because OnRead gets only a descriptor.
    m_device = st.st_dev;
    m_inode = st.st_ino;
    ReadGate* none = nullptr;
    EXPECT_TRUE(g_gate.compare_exchange_strong(none, this)) << "one read gate at a time";
}

ReadGate::~ReadGate() {
    // The exchange clears the pointer only if this gate is the registered one.
    ReadGate* self = this;
    g_gate.compare_exchange_strong(self, nullptr);
    Release();
}

void ReadGate::OnRead(int fd) {
    const int saved = errno;
    struct stat st;
    const bool ours = fstat(fd, &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode;
    errno = saved;
    // Reads of other files are not counted. With m_which 2, the first matching read gives 0 + 1
    // and passes, the second gives 1 + 1 and waits, and later ones pass.
    if (!ours || m_reads.fetch_add(1) + 1 != m_which) return;
    m_held.Open();
    m_released.Wait();
}
