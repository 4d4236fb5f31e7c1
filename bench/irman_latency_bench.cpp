// Latency of one IRMan code, from the device's write to the host's raw listener, against a floor
// and (when it is installed) against lircd with its irman driver, all in the same run.
//
//   irman_latency_bench [--codes N] [--load N] [--reader-nice N] [--one-write] [--back-to-back]
//                       [--free-placement] [--poll-floor] [--seed N] [--times FILE]
//                       [--reader-slice-us N]
//
// Three pseudo-terminals are written with the same six bytes, each byte on its own 1042 us after
// the one before as a 9600-baud line brings them (or, with --one-write, all six in one write); a
// row's time counts from just before the write of its last byte, when the device has the whole
// code on the line:
// - Tovarra: a simulated IRMan device; the module's receiver, in this process as a host would
//   hold it, reads it through the IRMan driver and calls a raw listener, which takes the time.
// - floor: a bare pty; a thread blocked in read() on its slave takes the time when it holds the
//   six bytes. Nothing can deliver a code from a pty sooner than that.
// - lircd: a second simulated device served to lircd's irman driver; a client thread blocked on
//   lircd's socket takes the time when the code's line has arrived.
// - LIRC driver: a second receiver in this process, on the LIRC driver connected to the same
//   lircd, calls a raw listener of its own: the same line as the bare client's, through the driver.
// Each row's time is taken from a clock read just before its own last write() on its pty's master
// (the simulated devices' masters are written directly too, not through the simulator). The
// rows are written 100 ms apart, so their wake-ups never meet: written back to back, four
// threads (the floor's, the reader, lircd and its client) wake at once on two processors, and
// each row's figure would depend on which of the others it waits behind, a reader kept below
// nice 0 losing to the floor's thread whenever they meet. --back-to-back writes them so anyway,
// to show that contention. Either way the order turns with every code, so no row is always the
// first after the long gap.
// The codes are a random 600 to 900 ms apart (a row's own writes that much, or that and 100 ms per
// row when it goes from first to last), past the driver's 500 ms delivery gate and lircd's repeat
// window, so each is a code of its own. The whole program, lircd and the --load busy loops run on
// the same two processors. --reader-nice sets the reader thread's nice value after the first
// code, to compare priorities, and --reader-slice-us the time slice it asks the scheduler for
// (sched_setattr's sched_runtime; Linux 6.12 and later let a shorter slice preempt sooner). Each row's CPU time per
// code (its reading threads' run time from /proc/.../schedstat over the counted codes, lircd's process included) is
// printed beside it.
// --times writes every code's times (CLOCK_MONOTONIC ns: "code row written received", 0 for a
// code that never came) to FILE, to be matched against a scheduler trace of the slow ones.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "drivers/irman/irman_link.h"
#include "hostlibs/gorvik/gorvik.h"
#include "module/standard_drivers.h"
#include "receiver/receiver.h"
#include "tests/support/proc_stat.h"
#include "tools/irman_sim/irman_sim.h"
#include "tovarra/com_object.h"
#include "tovarra/com_ptr.h"

namespace {

using Clock = std::chrono::steady_clock;
using tovarra::ComPtr;

constexpr int kCodeKinds = 4;
// Between the rows' writes of one code, unless they go back to back.
constexpr int kStaggerMs = 100;
// One byte's time on a 9600-baud line with 8 data bits, no parity and one stop bit (10 bits).
constexpr int64_t kByteNs = 1041667;
// The codes sent in turn; lircd_irman_bench.conf names the same ones KEY_1..KEY_4.
constexpr uint8_t kCodes[kCodeKinds][6] = {
    {0x0A, 1, 2, 3, 4, 5}, {0x0B, 1, 2, 3, 4, 5}, {0x0C, 1, 2, 3, 4, 5}, {0x0D, 1, 2, 3, 4, 5}};
const char* const kButtons[kCodeKinds] = {"KEY_1", "KEY_2", "KEY_3", "KEY_4"};

enum Row { kTovarra, kFloor, kLircd, kLircDriver, kRows };
const char* const kRowNames[kRows] = {"Tovarra raw listener", "floor (read on a pty)", "lircd client",
                                      "LIRC driver listener"};

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// When each row received each code: written by the receiving threads, read once the run is over.
// The code being sent is published before its writes; a receiver files what it got under it only
// when the content matches, so nothing late or stray is taken for the current code.
struct Arrivals {
    explicit Arrivals(size_t codes) : at(kRows * codes) {
        for (auto& a : at) a.store(0, std::memory_order_relaxed);
    }
    void Record(Row row, int kind, int64_t ns) {
        const long i = current.load(std::memory_order_acquire);
        if (i < 0 || i % kCodeKinds != kind) {
            stray.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        int64_t expected = 0;
        at[static_cast<size_t>(row) * codes() + static_cast<size_t>(i)].compare_exchange_strong(expected, ns);
    }
    int64_t Of(Row row, size_t i) const { return at[static_cast<size_t>(row) * codes() + i].load(); }
    size_t codes() const { return at.size() / kRows; }

    std::vector<std::atomic<int64_t>> at;
    std::atomic<long> current{-1};
    std::atomic<long> stray{0};
};

int KindOfBytes(const uint8_t* b) {
    for (int k = 0; k < kCodeKinds; ++k)
        if (std::memcmp(b, kCodes[k], 6) == 0) return k;
    return -1;
}

// The host's raw listener: takes the time first, makes no system call on the common path.
// On the LIRC driver the code is lircd's: 0xFFFF, then the device's six bytes from the first.
class RawListener final : public tovarra::ComObject<IReceiverCallback> {
public:
    RawListener(Arrivals* arrivals, Row row) : m_arrivals(arrivals), m_row(row) {}
    HRESULT STDMETHODCALLTYPE OnIRMessage(IReceiver*, ULONG low, ULONG high) override {
        const int64_t now = NowNs();
        uint8_t b[6];
        if (m_row == kLircDriver) {
            const uint64_t code = static_cast<uint64_t>(high) << 32 | low;
            for (int i = 0; i < 6; ++i) b[i] = static_cast<uint8_t>(code >> (8 * (5 - i)));
            if ((code >> 48) != 0xFFFF) b[0] = 0;
        } else {
            for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(low >> (8 * i));
            b[4] = static_cast<uint8_t>(high);
            b[5] = static_cast<uint8_t>(high >> 8);
        }
        if (m_tid.load(std::memory_order_relaxed) == 0)
            m_tid.store(static_cast<pid_t>(syscall(SYS_gettid)), std::memory_order_release);
        m_arrivals->Record(m_row, KindOfBytes(b), now);
        return S_OK;
    }
    // The thread the listener is called on (the reader), once it was called.
    pid_t Tid() const { return m_tid.load(std::memory_order_acquire); }

private:
    Arrivals* m_arrivals;
    Row m_row;
    std::atomic<pid_t> m_tid{0};
};

// The two processors the whole run uses: the first two this process may use (in `first` and
// `second`; the same one twice where it may use one only).
bool PinToTwoProcessors(cpu_set_t* set, std::string* names, int* first, int* second) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    CPU_ZERO(set);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        CPU_SET(cpu, set);
        *names += (taken == 0 ? "" : ",") + std::to_string(cpu);
        if (taken == 0)
            *first = *second = cpu;
        else
            *second = cpu;
        ++taken;
    }
    // Threads started later inherit it, and so does lircd.
    return taken > 0 && sched_setaffinity(0, sizeof *set, set) == 0;
}

// A bare pty for the floor: master for the writes, raw slave for the blocked read.
struct FloorPty {
    int master = -1;
    int slave = -1;
    bool Open(std::string* error) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            *error = std::string("posix_openpt: ") + strerror(errno);
            return false;
        }
        const char* name = ptsname(master);
        slave = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
        termios t{};
        if (slave < 0 || tcgetattr(slave, &t) != 0) {
            *error = std::string("floor pty slave: ") + strerror(errno);
            return false;
        }
        cfmakeraw(&t);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        return tcsetattr(slave, TCSANOW, &t) == 0;
    }
    ~FloorPty() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
};

// The time a thread has run so far, in ns (the first field of its schedstat), or -1.
int64_t RunNs(const std::string& schedstat) {
    FILE* f = fopen(schedstat.c_str(), "r");
    if (f == nullptr) return -1;
    long long ns = -1;
    if (fscanf(f, "%lld", &ns) != 1) ns = -1;
    fclose(f);
    return ns;
}
std::string TaskSchedstat(pid_t tid) { return "/proc/self/task/" + std::to_string(tid) + "/schedstat"; }

pid_t ThisTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// With `withPoll`, each read waits first in poll() on the pty and an event nobody signals, as the
// driver's reader did before it waited in read() itself: what that wait costs on its own.
void FloorReader(int fd, Arrivals* arrivals, bool withPoll, std::atomic<pid_t>* tid) {
    tid->store(ThisTid(), std::memory_order_release);
    uint8_t b[6];
    size_t have = 0;
    const int idle = withPoll ? eventfd(0, EFD_CLOEXEC) : -1;
    for (;;) {
        if (idle >= 0) {
            pollfd fds[2] = {{idle, POLLIN, 0}, {fd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        }
        const ssize_t n = read(fd, b + have, sizeof b - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the master was closed: the run is over
        have += static_cast<size_t>(n);
        if (have == sizeof b) {
            arrivals->Record(kFloor, KindOfBytes(b), NowNs());
            have = 0;
        }
    }
    if (idle >= 0) close(idle);
}

// lircd with its irman driver on a simulated device's pty, and a client on its socket.
class Lircd {
public:
    ~Lircd() { Stop(); }

    // False, with the reason, when lircd cannot be run here; the row is then skipped.
    bool Start(const std::string& dir, std::string* error) {
        const char* lircd = nullptr;
        for (const char* path : {"/usr/sbin/lircd", "/usr/bin/lircd"})
            if (access(path, X_OK) == 0) lircd = path;
        if (lircd == nullptr) return *error = "lircd is not installed", false;
        std::string plugins;
        for (const char* path : {"/usr/lib/" TOVARRA_LIB_ARCH "/lirc/plugins", "/usr/lib/lirc/plugins"})
            if (access((std::string(path) + "/irman.so").c_str(), R_OK) == 0) plugins = path;
        if (plugins.empty()) return *error = "lircd's irman plugin (lirc-drv-irman) is not installed", false;
        if (access(TOVARRA_PTY_MODEM_SHIM, R_OK) != 0) return *error = "the pty modem shim was not built", false;

        std::string deviceError;
        m_device = irmansim::Device::OpenPty({}, &deviceError);
        if (m_device == nullptr) return *error = "no simulated device for lircd: " + deviceError, false;
        m_socket = dir + "/lircd.sock";
        m_log = dir + "/lircd.log";
        const std::string args[] = {lircd,
                                    "--nodaemon",
                                    "--immediate-init",
                                    "--options-file=/dev/null",
                                    "--driver=irman",
                                    "--device=" + m_device->DevicePath(),
                                    "--output=" + m_socket,
                                    "--pidfile=" + dir + "/lircd.pid",
                                    "--logfile=" + m_log,
                                    "--plugindir=" + plugins,
                                    TOVARRA_LIRCD_CONF};
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const std::string out = dir + "/lircd.out";
        m_pid = fork();
        if (m_pid < 0) return *error = std::string("fork: ") + strerror(errno), false;
        if (m_pid == 0) {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null = open("/dev/null", O_RDONLY);
            if (fd >= 0) {
                dup2(fd, STDOUT_FILENO);
                dup2(fd, STDERR_FILENO);
            }
            if (null >= 0) dup2(null, STDIN_FILENO);
            // lircd goes with the benchmark, also when that is killed.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            setenv("LD_PRELOAD", TOVARRA_PTY_MODEM_SHIM, 1);
            execv(lircd, argv.data());
            _exit(127);
        }
        // libirman waits up to 2 s for the answer; lircd opens its socket before that.
        if (!m_device->WaitForHandshake(5000)) return *error = "lircd did not open the device (see " + out + ")", false;
        for (int i = 0; i < 500 && m_client < 0; ++i) {
            m_client = Connect();
            if (m_client < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (m_client < 0) return *error = "cannot connect to " + m_socket, false;
        return true;
    }

    irmansim::Device* Device() { return m_device.get(); }
    const std::string& Socket() const { return m_socket; }
    int Client() const { return m_client; }
    pid_t Pid() const { return m_pid; }

    // Lines "<code> <repeat> <button> <remote>".
    static void ClientReader(int fd, Arrivals* arrivals, std::atomic<pid_t>* tid) {
        tid->store(ThisTid(), std::memory_order_release);
        std::string line;
        char buffer[512];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            const int64_t now = NowNs();
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\n') {
                    line += buffer[i];
                    continue;
                }
                char code[64], repeat[16], button[64];
                if (sscanf(line.c_str(), "%63s %15s %63s", code, repeat, button) == 3) {
                    int kind = -1;
                    for (int k = 0; k < kCodeKinds; ++k)
                        if (std::strcmp(button, kButtons[k]) == 0) kind = k;
                    arrivals->Record(kLircd, std::strtol(repeat, nullptr, 16) == 0 ? kind : -1, now);
                }
                line.clear();
            }
        }
    }

    void Stop() {
        if (m_client >= 0) shutdown(m_client, SHUT_RDWR);
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        if (m_client >= 0) close(m_client);
        m_client = -1;
        m_device.reset();
    }

private:
    int Connect() {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", m_socket.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        close(fd);
        return -1;
    }

    std::unique_ptr<irmansim::Device> m_device;
    std::string m_socket;
    std::string m_log;
    pid_t m_pid = -1;
    int m_client = -1;
};

// The nice value of a thread of this process, from /proc (field 19 of its stat line).
int NiceOf(pid_t tid) {
    const std::string nice = ProcStatField("/proc/self/task/" + std::to_string(tid) + "/stat", 19);
    return nice.empty() ? -100 : std::stoi(nice);
}

struct Figures {
    size_t count = 0;
    double median = 0, p90 = 0, p99 = 0;
};

Figures FiguresOf(std::vector<double> us) {
    Figures f;
    f.count = us.size();
    if (us.empty()) return f;
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us[static_cast<size_t>(q * static_cast<double>(us.size() - 1) + 0.5)]; };
    f.median = at(0.5);
    f.p90 = at(0.9);
    f.p99 = at(0.99);
    return f;
}

void SleepUntilNs(int64_t ns) {
    timespec at{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {}
}

bool WriteAll(int fd, const uint8_t* b, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, b, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        b += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long codes = 200;
    long load = 0;
    long readerNice = -100;
    unsigned long seed = 1;
    bool backToBack = false;
    bool freePlacement = false;
    bool pollFloor = false;
    bool oneWrite = false;
    const char* timesFile = nullptr;
    long readerSliceUs = 0;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--codes") == 0 && hasValue)
            codes = std::max(1L, atol(argv[++i]));
        else if (std::strcmp(argv[i], "--load") == 0 && hasValue)
            load = std::max(0L, atol(argv[++i]));
        else if (std::strcmp(argv[i], "--reader-nice") == 0 && hasValue)
            readerNice = std::clamp(atol(argv[++i]), -20L, 19L);
        else if (std::strcmp(argv[i], "--reader-slice-us") == 0 && hasValue)
            readerSliceUs = std::clamp(atol(argv[++i]), 100L, 100000L);
        else if (std::strcmp(argv[i], "--times") == 0 && hasValue)
            timesFile = argv[++i];
        else if (std::strcmp(argv[i], "--one-write") == 0)
            oneWrite = true;
        else if (std::strcmp(argv[i], "--back-to-back") == 0)
            backToBack = true;
        else if (std::strcmp(argv[i], "--free-placement") == 0)
            freePlacement = true;
        else if (std::strcmp(argv[i], "--poll-floor") == 0)
            pollFloor = true;
        else if (std::strcmp(argv[i], "--seed") == 0 && hasValue)
            seed = std::strtoul(argv[++i], nullptr, 10);
        else {
            fprintf(stderr,
                    "usage: irman_latency_bench [--codes N] [--load N] [--reader-nice N] [--one-write] "
                    "[--back-to-back] [--free-placement] [--poll-floor] [--seed N] [--times FILE] "
                    "[--reader-slice-us N]\n");
            return 2;
        }
    }

    cpu_set_t cpus;
    std::string cpuNames;
    int writerCpu = 0, readerCpu = 0;
    if (!PinToTwoProcessors(&cpus, &cpuNames, &writerCpu, &readerCpu)) {
        perror("irman_latency_bench: sched_setaffinity");
        return 1;
    }

    char dirTemplate[] = "/tmp/irman-latency-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
        perror("irman_latency_bench: mkdtemp");
        return 1;
    }
    const std::string dir = dirTemplate;
    setenv("TOVARRA_SETTINGS", (dir + "/settings.ini").c_str(), 1);

    Arrivals arrivals(static_cast<size_t>(codes));
    std::string error;
    auto device = irmansim::Device::OpenPty({}, &error);
    FloorPty floor;
    if (device == nullptr || !floor.Open(&error)) {
        fprintf(stderr, "irman_latency_bench: cannot open a pty: %s\n", error.c_str());
        return 1;
    }
    std::atomic<pid_t> floorTid{0}, clientTid{0};
    std::thread floorThread(FloorReader, floor.slave, &arrivals, pollFloor, &floorTid);

    Lircd lircd;
    std::string lircdWhy;
    const bool withLircd = lircd.Start(dir, &lircdWhy);
    std::thread lircdThread;
    if (withLircd) lircdThread = std::thread(&Lircd::ClientReader, lircd.Client(), &arrivals, &clientTid);

    setenv("TOVARRA_COM1", device->DevicePath().c_str(), 1);
    const std::string ident = "IRManDriverV1";
    GV_SetTStringA("Remote Control", "Input Driver", &ident);
    GV_SetIntA("Remote Control", "IRMan Driver Option", 0);
    irman::SetLastDeliveryTime(0);
    int status = 0;
    std::vector<std::thread> busy;
    std::atomic<bool> busyStop{false};
    {
        ComPtr<receiver::CReceiver> receiver(new receiver::CReceiver(com_server::MakeStandardDrivers));
        const ComPtr<RawListener> listener = tovarra::MakeComObject<RawListener>(&arrivals, kTovarra);
        if (receiver->InitOK() != S_OK) {
            fprintf(stderr, "irman_latency_bench: the driver did not come up on %s\n", device->DevicePath().c_str());
            status = 1;
        } else if (receiver->AddRawCallback(listener.Get()) != S_OK) {
            fprintf(stderr, "irman_latency_bench: AddRawCallback failed\n");
            status = 1;
        }

        // The LIRC driver's receiver, made after the first so that the first keeps the IRMan driver.
        ComPtr<receiver::CReceiver> lircReceiver;
        const ComPtr<RawListener> lircListener = tovarra::MakeComObject<RawListener>(&arrivals, kLircDriver);
        if (status == 0 && withLircd) {
            setenv("TOVARRA_LIRC_SOCKET", lircd.Socket().c_str(), 1);
            const std::string lircIdent = "LircDriverV1";
            GV_SetTStringA("Remote Control", "Input Driver", &lircIdent);
            GV_SetIntA("LIRC Driver", "Option", 0);
            lircReceiver = ComPtr<receiver::CReceiver>(new receiver::CReceiver(com_server::MakeStandardDrivers));
            if (lircReceiver->InitOK() != S_OK || lircReceiver->AddRawCallback(lircListener.Get()) != S_OK) {
                fprintf(stderr, "irman_latency_bench: the LIRC driver did not connect to %s; its row is skipped\n",
                        lircd.Socket().c_str());
                lircReceiver = nullptr;
            }
        }
        const bool withLircDriver = static_cast<bool>(lircReceiver);

        // Every row's code is one write() on a pty master, timed from just before that call: the
        // simulated devices' descriptors are written directly, as the floor's master is, so no
        // row pays for the simulator's own locking. Their handshakes are over by now.
        const int tovarraFd = device->Descriptor();
        const int lircdFd = withLircd ? lircd.Device()->Descriptor() : -1;
        std::vector<Row> rows = {kTovarra, kFloor};
        if (withLircd) rows.push_back(kLircd);
        std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
        std::uniform_int_distribution<int> gapMs(600, 900);
        // Code i to every row; each row's write time goes to sent[row][i]. False when a write failed.
        std::vector<int64_t> sent[kRows];
        for (auto& row : sent) row.assign(static_cast<size_t>(codes), 0);
        const auto send = [&](long i) {
            const uint8_t* code = kCodes[i % kCodeKinds];
            arrivals.current.store(i, std::memory_order_release);
            bool ok = true;
            for (size_t k = 0; k < rows.size(); ++k) {
                // The order turns with every code, so no row always comes first after the long gap
                // (when the processors have gone deepest into their idle states).
                const Row row = rows[(static_cast<size_t>(i) + k) % rows.size()];
                if (!backToBack && k != 0) std::this_thread::sleep_for(std::chrono::milliseconds(kStaggerMs));
                const int fd = row == kTovarra ? tovarraFd : row == kFloor ? floor.master : lircdFd;
                // Paced: bytes 1 to 5 a byte's time apart, and the sixth a byte's time after them.
                size_t at = 0;
                if (!oneWrite) {
                    int64_t due = NowNs();
                    for (; at < 5; ++at) {
                        ok = WriteAll(fd, code + at, 1) && ok;
                        due += kByteNs;
                        SleepUntilNs(due);
                    }
                }
                const int64_t t0 = NowNs();
                ok = WriteAll(fd, code + at, 6 - at) && ok;
                sent[row][static_cast<size_t>(i)] = t0;
                // The LIRC driver reads the same lircd: its code is the lircd row's write.
                if (row == kLircd) sent[kLircDriver][static_cast<size_t>(i)] = t0;
            }
            return ok;
        };

        // A first code, not counted: it finds the reader and lets every path warm up.
        pid_t readerTid = 0;
        int64_t runBefore[kRows] = {}, runAfter[kRows] = {};
        if (status == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs(random)));
            device->SendCode(kCodes[0]);
            WriteAll(floor.master, kCodes[0], 6);
            if (withLircd) lircd.Device()->SendCode(kCodes[0]);
            for (int i = 0; i < 200 && listener->Tid() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            readerTid = listener->Tid();
            for (int i = 0; i < 200 && withLircDriver && lircListener->Tid() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            arrivals.stray = 0;  // the first code's own arrivals
            if (readerTid == 0) {
                fprintf(stderr, "irman_latency_bench: the first code never reached the raw listener\n");
                status = 1;
            }
        }
        // Every row's reading thread on the second processor, the writes from the first: each row
        // then wakes its reader across the same two processors, rather than on whichever the
        // scheduler chose for it this run (a wake-up on the writer's own processor is much quicker
        // on a virtual machine, and that choice tends to stay for a whole run).
        if (status == 0 && !freePlacement) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(readerCpu, &one);
            bool placed = sched_setaffinity(readerTid, sizeof one, &one) == 0 &&
                          pthread_setaffinity_np(floorThread.native_handle(), sizeof one, &one) == 0;
            if (withLircDriver && lircListener->Tid() != 0)
                placed = placed && sched_setaffinity(lircListener->Tid(), sizeof one, &one) == 0;
            if (withLircd)
                placed = placed && sched_setaffinity(lircd.Pid(), sizeof one, &one) == 0 &&
                         pthread_setaffinity_np(lircdThread.native_handle(), sizeof one, &one) == 0;
            CPU_ZERO(&one);
            CPU_SET(writerCpu, &one);
            placed = placed && sched_setaffinity(0, sizeof one, &one) == 0;
            if (!placed) fprintf(stderr, "irman_latency_bench: cannot place the threads: %s\n", strerror(errno));
        }
        if (status == 0 && readerNice != -100 &&
            setpriority(PRIO_PROCESS, static_cast<id_t>(readerTid), readerNice) != 0)
            fprintf(stderr, "irman_latency_bench: cannot set the reader's nice value: %s\n", strerror(errno));

        if (status == 0 && readerSliceUs != 0) {
            // struct sched_attr as the kernel defines it, with the nice value the reader has now.
            struct {
                uint32_t size, policy;
                uint64_t flags;
                int32_t nice;
                uint32_t priority;
                uint64_t runtime, deadline, period;
            } attr{};
            attr.size = sizeof attr;
            attr.policy = SCHED_OTHER;
            attr.nice = NiceOf(readerTid);
            attr.runtime = static_cast<uint64_t>(readerSliceUs) * 1000u;
            if (syscall(SYS_sched_setattr, readerTid, &attr, 0) != 0)
                fprintf(stderr, "irman_latency_bench: cannot set the reader's slice: %s\n", strerror(errno));
        }

        // The deliberate busy loops: nice 0, on the same processors as everything else.
        for (long b = 0; b < load && status == 0; ++b)
            busy.emplace_back([&] {
                sched_setaffinity(0, sizeof cpus, &cpus);
                while (!busyStop.load(std::memory_order_relaxed)) {}
            });

        const int hostNice = getpriority(PRIO_PROCESS, 0);
        const int readerNow = readerTid != 0 ? NiceOf(readerTid) : -100;
        if (status == 0) {
            printf(
                "irman_latency_bench: %ld codes 600-900 ms apart (%s) on CPUs %s, %ld busy loop(s), host thread "
                "nice %d, reader thread %d at nice %d, floor thread %d, rows written %s, %s\n",
                codes, oneWrite ? "six bytes in one write" : "bytes paced as at 9600 baud", cpuNames.c_str(), load,
                hostNice, static_cast<int>(readerTid), readerNow, static_cast<int>(floorTid.load()),
                backToBack ? "back to back" : "100 ms apart",
                freePlacement ? "threads where the scheduler puts them"
                              : ("writes from CPU " + std::to_string(writerCpu) + ", every reader on CPU " +
                                 std::to_string(readerCpu))
                                    .c_str());
            fflush(stdout);
            runBefore[kTovarra] = RunNs(TaskSchedstat(readerTid));
            runBefore[kFloor] = RunNs(TaskSchedstat(floorTid.load()));
            if (withLircd)
                runBefore[kLircd] = RunNs(TaskSchedstat(clientTid.load())) +
                                    RunNs("/proc/" + std::to_string(lircd.Pid()) + "/schedstat");
            if (withLircDriver) runBefore[kLircDriver] = RunNs(TaskSchedstat(lircListener->Tid()));
            // A row comes one place earlier with each code (or goes from first to last), so its
            // writes are the gap apart, or the gap and 100 ms per row: all of a code's staggered
            // writes but one come off the gap.
            const int staggered = backToBack ? 0 : kStaggerMs * static_cast<int>(rows.size() - 2);
            for (long i = 0; i < codes; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(gapMs(random) - (i == 0 ? 0 : staggered)));
                if (!send(i)) {
                    fprintf(stderr, "irman_latency_bench: a write failed at code %ld\n", i);
                    status = 1;
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            arrivals.current.store(-1);
            runAfter[kTovarra] = RunNs(TaskSchedstat(readerTid));
            runAfter[kFloor] = RunNs(TaskSchedstat(floorTid.load()));
            if (withLircd)
                runAfter[kLircd] = RunNs(TaskSchedstat(clientTid.load())) +
                                   RunNs("/proc/" + std::to_string(lircd.Pid()) + "/schedstat");
            if (withLircDriver) runAfter[kLircDriver] = RunNs(TaskSchedstat(lircListener->Tid()));
        }
        busyStop = true;
        for (auto& t : busy) t.join();

        if (status == 0) {
            // The rows written, and the LIRC driver's, which reads the lircd row's code.
            std::vector<Row> shown = rows;
            if (withLircDriver) shown.push_back(kLircDriver);
            Figures figures[kRows];
            size_t lost[kRows] = {};
            for (Row row : shown) {
                std::vector<double> us;
                for (size_t i = 0; i < sent[row].size(); ++i) {
                    const int64_t at = arrivals.Of(row, i);
                    if (at == 0)
                        ++lost[row];
                    else
                        us.push_back(static_cast<double>(at - sent[row][i]) / 1000.0);
                }
                figures[row] = FiguresOf(std::move(us));
            }
            if (timesFile != nullptr) {
                FILE* out = fopen(timesFile, "w");
                if (out == nullptr) {
                    fprintf(stderr, "irman_latency_bench: cannot write %s: %s\n", timesFile, strerror(errno));
                } else {
                    for (Row row : shown)
                        for (size_t i = 0; i < sent[row].size(); ++i)
                            fprintf(out, "%zu %d %lld %lld\n", i, static_cast<int>(row),
                                    static_cast<long long>(sent[row][i]), static_cast<long long>(arrivals.Of(row, i)));
                    fclose(out);
                }
            }
            // CPU per code: the run time of the row's reading threads over the counted codes.
            double cpu[kRows] = {};
            for (Row row : shown)
                cpu[row] =
                    runBefore[row] >= 0 && runAfter[row] >= runBefore[row]
                        ? static_cast<double>(runAfter[row] - runBefore[row]) / 1000.0 / static_cast<double>(codes)
                        : -1;
            printf("%-24s %10s %10s %10s %10s %6s\n", "row (us from the write)", "median", "p90", "p99", "CPU/code",
                   "lost");
            for (Row row : shown)
                printf("%-24s %10.1f %10.1f %10.1f %10.1f %6zu\n", kRowNames[row], figures[row].median,
                       figures[row].p90, figures[row].p99, cpu[row], lost[row]);
            if (!withLircd) printf("%-24s skipped: %s\n", kRowNames[kLircd], lircdWhy.c_str());
            const Figures& t = figures[kTovarra];
            const Figures& f = figures[kFloor];
            if (f.median > 0)
                printf("Tovarra/floor: median %.2f  p90 %.2f  p99 %.2f  CPU %.2f  (median over the floor: %.1f us)\n",
                       t.median / f.median, t.p90 / f.p90, t.p99 / f.p99,
                       cpu[kFloor] > 0 ? cpu[kTovarra] / cpu[kFloor] : 0.0, t.median - f.median);
            if (withLircd && t.median > 0)
                printf("lircd/Tovarra: median %.2f  p90 %.2f  p99 %.2f  CPU %.2f\n", figures[kLircd].median / t.median,
                       figures[kLircd].p90 / t.p90, figures[kLircd].p99 / t.p99,
                       cpu[kTovarra] > 0 ? cpu[kLircd] / cpu[kTovarra] : 0.0);
            if (withLircDriver && figures[kLircd].median > 0)
                // The lircd row's CPU is lircd's and its client's; the driver's is its reader's alone.
                // Both clients wake at the same line on the same CPU, so one waits for the other.
                printf(
                    "LIRC driver/lircd client (woken by the same line on one CPU): median %.2f  p90 %.2f  p99 %.2f\n",
                    figures[kLircDriver].median / figures[kLircd].median,
                    figures[kLircDriver].p90 / figures[kLircd].p90, figures[kLircDriver].p99 / figures[kLircd].p99);
            if (arrivals.stray.load() != 0) printf("stray or late deliveries: %ld\n", arrivals.stray.load());
        }
        receiver->RemoveRawCallback(listener.Get());
        if (withLircDriver) lircReceiver->RemoveRawCallback(lircListener.Get());
    }
    lircd.Stop();
    if (lircdThread.joinable()) lircdThread.join();
    close(floor.master);
    floor.master = -1;
    floorThread.join();
    device.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return status;
}
