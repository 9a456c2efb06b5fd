/*
 * Writes a JSON crash entry from inside a signal handler. Whatever needs Qt or allocation (paths,
 * UTC offset, alternate stack) is prepared in static storage by the install function, because a
 * handler may interrupt the allocator halfway. The handler then formats into a stack buffer,
 * writes a temporary file, renames it and raises the signal again.
 */
#include "core/error/fatal_signal_handler.h"

#include <QDateTime>
#include <QDir>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace tarvik {

namespace {

char g_finalPath[4096];
char g_tempPath[4096];
long g_utcOffsetSeconds = 0;
char g_altStack[64 * 1024];

// A fixed buffer with append helpers that never allocate.
struct Buf {
    char data[16384];
    size_t len = 0;
    // Text that does not fit is cut off silently; the buffer is never overrun, and len is the only
    // record of where the text ends.
    void put(const char* s)
    {
        while (*s && len < sizeof(data) - 1)
            data[len++] = *s++;
    }
    void putChar(char c)
    {
        if (len < sizeof(data) - 1)
            data[len++] = c;
    }
    // Digits come out lowest first, are padded with zeros up to width, and are then copied
    // backwards: 7 with width 2 is collected as "7", "0" and written as "07". The do loop runs
    // once even for zero, so 0 gives "0".
    void putNum(unsigned long long v, int width = 0)
    {
        char tmp[24];
        int n = 0;
        do {
            tmp[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v && n < 24);
        while (n < width && n < 24)
            tmp[n++] = '0';
        while (n)
            putChar(tmp[--n]);
    }
    void putHex(unsigned long long v)
    {
        put("0x");
        char tmp[20];
        int n = 0;
        do {
            tmp[n++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v && n < 20);
        while (n)
            putChar(tmp[--n]);
    }
};

const char* signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm).
void civilFromDays(long long z, long long& y, unsigned& m, unsigned& d)
{
    // Counts from 1 March of year 0, so that a leap day falls at the end of a counted year. For z
    // = 0 this gives 719468, era 4, doe 135080, yoe 369 and doy 306; then mp is 10, which yields
    // day 1, month 1, and the year goes from 1969 to 1970.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2)
        ++y;
}

void putTimestamp(Buf& b, long long micros)
{
    long long local = micros / 1000000 + g_utcOffsetSeconds;
    const long long us = micros % 1000000;
    long long days = local / 86400;
    long long secs = local % 86400;
    // Division truncates towards zero, so a local time before 1970 leaves a negative remainder:
    // -3600 gives day 0 and -3600 seconds, corrected to day -1 and 82800 seconds, which is 23:00.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    long long y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    b.putNum(static_cast<unsigned long long>(y), 4);
    b.putChar('-');
    b.putNum(m, 2);
    b.putChar('-');
    b.putNum(d, 2);
    b.putChar('T');
    b.putNum(static_cast<unsigned long long>(secs / 3600), 2);
    b.putChar(':');
    b.putNum(static_cast<unsigned long long>((secs / 60) % 60), 2);
    b.putChar(':');
    b.putNum(static_cast<unsigned long long>(secs % 60), 2);
    b.putChar('.');
    b.putNum(static_cast<unsigned long long>(us / 1000), 3);
    // The last three digits appear only when they are not zero: 5000 microseconds print as ".005",
    // 5007 as ".005007".
    if (us % 1000)
        b.putNum(static_cast<unsigned long long>(us % 1000), 3);
}

void onFatalSignal(int sig, siginfo_t* info, void*)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const long long micros = static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;

    void* frames[48];
    const int count = backtrace(frames, 48);

    Buf b;
    b.put("{\"id\":\"");
    b.putNum(static_cast<unsigned long long>(micros));
    b.put("\",\"timestamp\":\"");
    putTimestamp(b, micros);
    b.put("\",\"level\":\"crash\",\"tag\":\"CRASH\",\"message\":\"Fatal signal ");
    b.put(signalName(sig));
    b.put("\",\"details\":\"Crash: Fatal signal ");
    b.put(signalName(sig));
    b.put(" (");
    b.putNum(static_cast<unsigned long long>(sig));
    b.put(")");
    if (info && (sig == SIGSEGV || sig == SIGBUS)) {
        b.put(" at ");
        b.putHex(reinterpret_cast<unsigned long long>(info->si_addr));
    }
    // The doubled backslash puts the two characters \n into the file, since a raw line break is
    // not allowed inside a JSON string.
    b.put("\\nStack trace:");
    // Skip this handler and the signal trampoline.
    for (int i = 2; i < count; ++i) {
        b.put("\\n#");
        b.putNum(static_cast<unsigned long long>(i - 2));
        b.putChar(' ');
        b.putHex(reinterpret_cast<unsigned long long>(frames[i]));
    }
    b.put("\"}");

    const int fd = open(g_tempPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        size_t done = 0;
        while (done < b.len) {
            const ssize_t n = write(fd, b.data + done, b.len - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        // The data is flushed before the rename, so the final name does not point at content still
        // waiting to be written. After a short write the temporary file is removed and an earlier
        // crash file stays as it was.
        fsync(fd);
        close(fd);
        if (done == b.len)
            rename(g_tempPath, g_finalPath);
        else
            unlink(g_tempPath);
    }
    // SA_RESETHAND restored the default action: die with the same signal.
    raise(sig);
}

} // namespace

void installFatalSignalHandler(const QString& storageDir)
{
    QDir().mkpath(storageDir);
    const QByteArray finalPath = QDir(storageDir).filePath(QStringLiteral("last_crash.json")).toLocal8Bit();
    const QByteArray tempPath = finalPath + ".signal-tmp";
    // The temporary path is the longer of the two, so one check covers both buffers, including the
    // terminating zero copied below. If it does not fit, no handler is installed.
    if (static_cast<size_t>(tempPath.size()) >= sizeof(g_tempPath))
        return;
    std::memcpy(g_finalPath, finalPath.constData(), static_cast<size_t>(finalPath.size()) + 1);
    std::memcpy(g_tempPath, tempPath.constData(), static_cast<size_t>(tempPath.size()) + 1);
    // Read here because a time zone lookup is not async-signal-safe; the handler uses the offset
    // that was in force at installation.
    g_utcOffsetSeconds = QDateTime::currentDateTime().offsetFromUtc();

    // The first backtrace() call may load libgcc; do it now, not in the handler.
    void* warm[2];
    backtrace(warm, 2);

    stack_t ss{};
    ss.ss_sp = g_altStack;
    ss.ss_size = sizeof(g_altStack);
    // An alternate stack belongs to the calling thread only, so call this on the thread whose
    // stack overflow must be caught.
    sigaltstack(&ss, nullptr);

    struct sigaction sa {};
    sa.sa_sigaction = onFatalSignal;
    // Without SA_NODEFER the signal stays blocked while its handler runs, so the one raised at the
    // end is delivered with the default action once the handler returns.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        sigaction(sig, &sa, nullptr);
}

} // namespace tarvik
