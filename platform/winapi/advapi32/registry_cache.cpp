// The kept registry tree: a stat of the file before each use decides whether it is still the
// file's tree. Timestamps are only as fine as the kernel's clock tick (or the file system's
// granularity, two seconds on FAT), so a change made just after the file was stamped can leave
// the stamp as it was; until the stamp's times are old enough to rule that out, an equal stamp
// is confirmed by comparing the file's bytes with the kept text.
#include "platform/winapi/advapi32/registry_cache.h"

#include <errno.h>
#include <sys/stat.h>
#include <time.h>

#include <utility>

#include "platform/file_store.h"
#include "platform/winapi/advapi32/reg_file_writer.h"
#include "platform/winapi/advapi32/registry_damage.h"

namespace platform {
namespace registry {

namespace {

// How old a file's times must be before its stamp alone tells that it is unchanged: more than
// the coarsest timestamp granularity of the file systems a registry may live on.
constexpr int64_t kSettledAfterNs = 3'000'000'000;

struct Cache {
    std::mutex mutex;
    std::unique_ptr<Snapshot> kept;  // null when nothing is kept
};

// Never destroyed: operations on other threads may still run while the process exits.
Cache& TheCache() {
    static auto* cache = new Cache();
    return *cache;
}

int64_t Nanoseconds(const timespec& time) { return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec; }

int64_t Now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return Nanoseconds(now);
}

// 0 with *stamp set, else the error number of stat.
int StampOf(const std::string& file, FileStamp* stamp) {
    struct stat st;
    if (stat(file.c_str(), &st) != 0) return errno;
    stamp->device = static_cast<uint64_t>(st.st_dev);
    stamp->inode = static_cast<uint64_t>(st.st_ino);
    stamp->size = static_cast<int64_t>(st.st_size);
    stamp->modified = Nanoseconds(st.st_mtim);
    stamp->changed = Nanoseconds(st.st_ctim);
    return 0;
}

// Whether any change after `now` gives the file other times than these. A file with times in the
// future (a clock set back) never settles.
bool Settled(const FileStamp& stamp, int64_t now) {
    return stamp.modified < now - kSettledAfterNs && stamp.changed < now - kSettledAfterNs;
}

// Brings *kept up to date with the file: the kept tree when the file is unchanged, else the tree
// read now. On failure nothing is kept.
LSTATUS Refresh(const std::string& file, std::unique_ptr<Snapshot>* kept) {
    // A relative name is never read: the working directory would choose the libraries loaded.
    if (!files::IsAbsolutePath(file)) {
        kept->reset();
        return ERROR_CANTOPEN;
    }
    // The time is read before the stat: the file's times are compared with a moment before it.
    const int64_t now = Now();
    FileStamp before;
    const int statError = StampOf(file, &before);
    Snapshot* old = kept->get();
    const bool sameStamp = statError == 0 && old != nullptr && old->stamped && old->stamp == before;
    if (sameStamp && old->settled) return ERROR_SUCCESS;

    std::string text;
    // A file beyond the limit is refused by its size, unread.
    const files::ReadStatus read = files::ReadRegularFile(file, &text, nullptr, files::kRegistryFileSizeLimit);
    if (read == files::ReadStatus::Missing) {
        // No file yet: an empty registry.
        *kept = std::make_unique<Snapshot>();
        return ERROR_SUCCESS;
    }
    if (read != files::ReadStatus::Ok) {
        kept->reset();
        return ERROR_CANTREAD;
    }
    // The bytes belong to the stamp only when the file kept it while they were read.
    FileStamp after;
    const bool steady = statError == 0 && StampOf(file, &after) == 0 && after == before;
    if (sameStamp && steady && old->text == text) {
        old->settled = Settled(before, now);
        return ERROR_SUCCESS;
    }
    auto fresh = std::make_unique<Snapshot>();
    const LSTATUS parsed = ParseFile(file, text, &fresh->tree);
    if (parsed != ERROR_SUCCESS) {
        kept->reset();
        return parsed;
    }
    if (steady) {
        fresh->stamped = true;
        fresh->stamp = before;
        fresh->text = std::move(text);
        fresh->settled = Settled(before, now);
    }
    *kept = std::move(fresh);
    return ERROR_SUCCESS;
}

// The snapshot's tree was just saved to target (whose lock is held): its text is what was
// written, its stamp the file's now.
void Restamp(const std::string& target, Snapshot* snapshot) {
    const int64_t now = Now();
    snapshot->text = Format(snapshot->tree);
    snapshot->stamped = StampOf(target, &snapshot->stamp) == 0;
    snapshot->settled = snapshot->stamped && Settled(snapshot->stamp, now);
}

}  // namespace

bool FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size && modified == other.modified &&
           changed == other.changed;
}

CachedRegistry::CachedRegistry(const std::string& file) : m_guard(TheCache().mutex) {
    m_status = Refresh(file, &TheCache().kept);
    if (m_status != ERROR_SUCCESS) TheCache().kept = std::make_unique<Snapshot>();
}

Tree& CachedRegistry::Get() { return TheCache().kept->tree; }

LSTATUS TakeSnapshot(const std::string& file, Snapshot* snapshot) {
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.mutex);
    const LSTATUS status = Refresh(file, &cache.kept);
    if (status != ERROR_SUCCESS) return status;
    *snapshot = std::move(*cache.kept);
    cache.kept.reset();
    return ERROR_SUCCESS;
}

void ReturnSnapshot(Snapshot&& snapshot) {
    auto returned = std::make_unique<Snapshot>(std::move(snapshot));
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.mutex);
    cache.kept = std::move(returned);
}

void KeepSaved(const std::string& target, Snapshot&& snapshot) {
    auto saved = std::make_unique<Snapshot>(std::move(snapshot));
    Restamp(target, saved.get());
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.mutex);
    cache.kept = std::move(saved);
}

}  // namespace registry
}  // namespace platform
