// Preloaded into the lircd that the tests and the latency benchmark run on a simulated device: a
// pty has no modem lines, so TIOCMGET, TIOCMSET, TIOCMBIS and TIOCMBIC fail on one and libirman
// gives up on the port. On a pty slave they are answered
// here from one remembered line state; every other ioctl, and these on any other tty, go to the
// C library's own.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

// DTR and RTS as set by the program; the inputs (CTS, DSR, carrier) read as present.
static int g_lines = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;

// Unix98 pty slaves have the majors 136 to 143.
static int IsPtySlave(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
    const unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if ((request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC) && IsPtySlave(fd)) {
        int* bits = (int*)arg;
        if (bits == 0) {
            errno = EFAULT;
            return -1;
        }
        switch (request) {
            case TIOCMGET: *bits = g_lines; break;
            case TIOCMSET: g_lines = *bits | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR; break;
            case TIOCMBIS: g_lines |= *bits; break;
            default: g_lines &= ~*bits | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR; break;
        }
        return 0;
    }
    static int (*real)(int, unsigned long, ...) = 0;
    if (real == 0) real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    if (real == 0) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd, request, arg);
}
