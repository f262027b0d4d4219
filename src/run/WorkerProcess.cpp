#include "run/WorkerProcess.h"

#include <QElapsedTimer>

#include <algorithm>
#include <array>
#include <mutex>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace vardenix {

namespace {

// How long a process may take to start and say it is ready: loading its
// libraries on a busy machine can take a while.
constexpr int kStartMs = 60000;

// A pipe whose two ends are above the descriptors the process is given, so
// that placing them at 3 and 4 never meets one of them there already.
bool highPipe(int ends[2])
{
    int raw[2];
    if (::pipe2(raw, O_CLOEXEC) != 0)
        return false;
    for (int k = 0; k < 2; ++k) {
        ends[k] = ::fcntl(raw[k], F_DUPFD_CLOEXEC, 10);
        ::close(raw[k]);
    }
    if (ends[0] >= 0 && ends[1] >= 0)
        return true;
    for (int k = 0; k < 2; ++k) {
        if (ends[k] >= 0)
            ::close(ends[k]);
    }
    return false;
}

constexpr int kCounterFd = 5;
constexpr size_t kCounterBytes = 4096;

} // namespace

std::atomic<quint64> *sharedProgressCounter()
{
    static std::atomic<quint64> *counter = [] {
        void *page = ::mmap(nullptr, kCounterBytes, PROT_READ | PROT_WRITE, MAP_SHARED, kCounterFd, 0);
        return page == MAP_FAILED ? nullptr : static_cast<std::atomic<quint64> *>(page);
    }();
    return counter;
}

quint64 WorkerProcess::begun() const
{
    return m_counter ? static_cast<const std::atomic<quint64> *>(m_counter)->load() : 0;
}

// The launcher: a copy of the program made by fork() at the start of main(),
// before it has threads, which makes each checking process by fork() in its
// turn. A process made so starts with every library already loaded and
// relocated, in well under a millisecond; one made by exec() loads them
// again (some 15 ms here, most of a small run's checking). The run talks to
// it over a socket: "start one with these three descriptors" (its pid and a
// pidfd back), "collect this one" (how it ended back). Every request carries
// a number that its reply repeats, and every reply is waited for a bounded
// time: a launcher that is stopped, killed or answers out of turn is
// killed and collected (it is the run's own child), and the run starts its
// processes by exec() from then on.
namespace {

// How long the launcher may take to answer: a fork, or collecting a
// process that was just killed.
constexpr int kLauncherReplyMs = 10000;

struct Launcher
{
    std::mutex mutex;
    int socket = -1;
    pid_t pid = -1;
    quint32 serial = 0;
    bool lost = false; // it stopped answering and was ended
};

Launcher &launcher()
{
    static Launcher instance;
    return instance;
}

struct LaunchRequest
{
    char kind;
    quint32 serial;
    pid_t pid;
};

struct LaunchReply
{
    quint32 serial;
    int value;
};

// Sends `bytes` with up to three descriptors over a socket; false unless
// all of it went.
bool sendWithDescriptors(int socket, const void *bytes, size_t size, const int *fds, int fdCount)
{
    iovec data{const_cast<void *>(bytes), size};
    msghdr message {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))] {};
    if (fdCount > 0) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(static_cast<size_t>(fdCount) * sizeof(int));
        cmsghdr *header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(static_cast<size_t>(fdCount) * sizeof(int));
        std::memcpy(CMSG_DATA(header), fds, static_cast<size_t>(fdCount) * sizeof(int));
    }
    ssize_t n;
    while ((n = ::sendmsg(socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(size);
}

// Receives one message into `bytes` and up to three descriptors (each
// close-on-exec); the number of bytes, 0 at the end, -1 on an error.
ssize_t receiveWithDescriptors(int socket, void *bytes, size_t size, int (&fds)[3], int &fdCount)
{
    iovec data{bytes, size};
    msghdr message {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))] {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    while ((n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    fdCount = 0;
    for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        const int count = static_cast<int>((header->cmsg_len - CMSG_LEN(0)) / sizeof(int));
        int received[16];
        std::memcpy(received, CMSG_DATA(header), static_cast<size_t>(std::min(count, 16)) * sizeof(int));
        for (int k = 0; k < std::min(count, 16); ++k) {
            if (fdCount < 3)
                fds[fdCount++] = received[k];
            else
                ::close(received[k]); // more than any request holds
        }
    }
    return n;
}

// The launcher's own loop; it never returns.
[[noreturn]] void serveLaunches(int socket, int (*workerMain)(pid_t parent))
{
    // Ends with the run; and at once if the run has already gone.
    const pid_t run = ::getppid();
    ::prctl(PR_SET_NAME, "check launcher");
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != run)
        ::_exit(0);
    // Standard output is the run's alone: a pipeline sees its end when the
    // run ends, whatever the checking processes do.
    if (const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    for (;;) {
        LaunchRequest request {};
        int fds[3] = {-1, -1, -1};
        int fdCount = 0;
        const ssize_t n = receiveWithDescriptors(socket, &request, sizeof request, fds, fdCount);
        if (n <= 0)
            ::_exit(0); // the run has closed its end
        LaunchReply reply{request.serial, -1};
        int pidfd = -1;
        if (n == static_cast<ssize_t>(sizeof request) && request.kind == 'S' && fdCount >= 2) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(socket);
                ::dup2(fds[0], 3);
                ::dup2(fds[1], 4);
                if (fdCount >= 3)
                    ::dup2(fds[2], 5);
                else
                    ::close(5);
                ::_exit(workerMain(::getppid()));
            }
            reply.value = child > 0 ? child : -errno;
            // The run signals the process through this, never by its pid:
            // a pid can name another process once this one is gone.
            if (child > 0)
                pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
        } else if (n == static_cast<ssize_t>(sizeof request) && request.kind == 'R' && request.pid > 0) {
            int status = 0;
            pid_t collected;
            while ((collected = ::waitpid(request.pid, &status, 0)) < 0 && errno == EINTR) {
            }
            reply.value = collected == request.pid ? status : -1;
        }
        for (int k = 0; k < fdCount; ++k)
            ::close(fds[k]);
        sendWithDescriptors(socket, &reply, sizeof reply, &pidfd, pidfd >= 0 ? 1 : 0);
        if (pidfd >= 0)
            ::close(pidfd);
    }
}

// Ends the launcher, which is this program's own child (so its pid is
// safe to signal until it is collected here). Called with the lock held.
void endLauncherLocked(Launcher &l, bool lost)
{
    if (l.socket >= 0)
        ::close(l.socket);
    l.socket = -1;
    if (l.pid > 0) {
        int status = 0;
        pid_t ended = 0;
        if (!lost) {
            // Told by the closed socket, it ends by itself at once: waited
            // for up to a second, and no longer than it takes.
            if (const int self = static_cast<int>(::syscall(SYS_pidfd_open, l.pid, 0)); self >= 0) {
                pollfd gone{self, POLLIN, 0};
                while (::poll(&gone, 1, 1000) < 0 && errno == EINTR) {
                }
                ::close(self);
            }
            ended = ::waitpid(l.pid, &status, WNOHANG);
        }
        if (ended == 0) {
            ::kill(l.pid, SIGKILL);
            while (::waitpid(l.pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    l.pid = -1;
    l.lost = l.lost || lost;
}

// One request and its reply, under the lock. False when the launcher did
// not answer in time, or answered another request: it is then ended.
bool askLauncherLocked(Launcher &l, char kind, pid_t pid, const int *fds, int fdCount, int &value, int *pidfd = nullptr)
{
    if (l.socket < 0)
        return false;
    const LaunchRequest request{kind, ++l.serial, pid};
    if (!sendWithDescriptors(l.socket, &request, sizeof request, fds, fdCount)) {
        endLauncherLocked(l, true);
        return false;
    }
    pollfd ready{l.socket, POLLIN, 0};
    int polled;
    QElapsedTimer clock;
    clock.start();
    do {
        const int left = std::max(0, kLauncherReplyMs - static_cast<int>(clock.elapsed()));
        polled = ::poll(&ready, 1, left);
    } while (polled < 0 && errno == EINTR);
    LaunchReply reply {};
    int received[3] = {-1, -1, -1};
    int receivedCount = 0;
    const ssize_t n = polled == 1 ? receiveWithDescriptors(l.socket, &reply, sizeof reply, received, receivedCount) : -1;
    const bool matches = n == static_cast<ssize_t>(sizeof reply) && reply.serial == request.serial;
    for (int k = 0; k < receivedCount; ++k) {
        if (matches && pidfd && k == 0)
            *pidfd = received[k];
        else
            ::close(received[k]);
    }
    if (!matches) {
        endLauncherLocked(l, true);
        return false;
    }
    value = reply.value;
    return true;
}

} // namespace

void startWorkerLauncher(int (*workerMain)(pid_t parent))
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        serveLaunches(ends[1], workerMain);
    }
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        return;
    }
    launcher().socket = ends[0];
    launcher().pid = pid;
}

void stopWorkerLauncher()
{
    Launcher &l = launcher();
    std::lock_guard lock(l.mutex);
    endLauncherLocked(l, false);
}

bool workerLauncherRunning()
{
    std::lock_guard lock(launcher().mutex);
    return launcher().socket >= 0;
}

pid_t WorkerProcess::launcherStart(int toWorker, int fromWorker, int counter, int &pidfd)
{
    Launcher &l = launcher();
    std::lock_guard lock(l.mutex);
    const int fds[3] = {toWorker, fromWorker, counter};
    int reply = -1;
    // Without an answer, processes are started by exec from now on.
    if (!askLauncherLocked(l, 'S', 0, fds, counter >= 0 ? 3 : 2, reply, &pidfd))
        return -1;
    return reply;
}

bool WorkerProcess::launcherCollect(pid_t pid, int &status)
{
    Launcher &l = launcher();
    std::lock_guard lock(l.mutex);
    int reply = -1;
    if (!askLauncherLocked(l, 'R', pid, nullptr, 0, reply) || reply == -1)
        return false;
    status = reply;
    return true;
}

namespace {
bool g_closedStreams[3] = {false, false, false};
} // namespace

void openClosedStandardStreams()
{
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        g_closedStreams[fd] = true;
        // The lowest free descriptor: this one, as those below are open.
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

bool standardStreamWasClosed(int fd)
{
    return fd >= 0 && fd < 3 && g_closedStreams[fd];
}

void fitToProcessLimits()
{
    rlimit files {};
    // Up to the usual 1,024: more would only matter to a program that
    // holds thousands of files at once, and some libraries still look at
    // descriptors with select().
    constexpr rlim_t kEnough = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < kEnough && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = std::min(files.rlim_max, kEnough);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // Under a limit on address space, threads share two heaps: the C
    // library would give each thread a heap of its own, reserving 64 MB of
    // the limit each, and a run with eight workers would find no room left
    // for a result it is handed.
    rlimit space {};
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        ::mallopt(M_ARENA_MAX, 2);
}

quint64 descriptorLimit()
{
    rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<quint64>::max();
    return files.rlim_cur;
}

QString signalName(int signal)
{
    if (const char *abbrev = ::sigabbrev_np(signal))
        return QStringLiteral("SIG") + QLatin1String(abbrev);
    return QStringLiteral("signal %1").arg(signal);
}

QString WorkerProcess::howItEnded() const
{
    return m_signal != 0 ? QStringLiteral("crashed (%1)").arg(signalName(m_signal))
                         : QStringLiteral("crashed (exit status %1)").arg(m_status);
}

WorkerProcess::~WorkerProcess()
{
    end();
    releaseCounter();
}

void WorkerProcess::releaseCounter()
{
    if (m_counter)
        ::munmap(m_counter, kCounterBytes);
    m_counter = nullptr;
}

namespace {

// Starts `program` --check-worker PARENT by exec, with the given ends of its
// pipes (and the counter) on descriptors 3, 4 and 5: where the program has
// no launcher to fork it. 0, or the system's error.
int spawnCheckingProgram(const QByteArray &program, int fromRun, int toRun, int counterFd, pid_t &pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fromRun, 3);
    posix_spawn_file_actions_adddup2(&actions, toRun, 4);
    if (counterFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, counterFd, kCounterFd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The process starts with no signal blocked and the usual answer to
    // each, whatever this thread blocks or this program ignores.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGALRM, SIGINT, SIGTERM, SIGXFSZ})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const QByteArray parent = QByteArray::number(::getpid());
    std::array<char *, 4> argv{const_cast<char *>(program.constData()), const_cast<char *>("--check-worker"),
                               const_cast<char *>(parent.constData()), nullptr};
    const int spawned = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return spawned;
}

} // namespace

bool WorkerProcess::start(const WorkerLaunch &launch, QString &why)
{
    end();
    releaseCounter();
    m_pending.clear();
    m_written = 0;
    m_reader = FrameReader();
    m_signal = 0;
    m_status = 0;

    int toWorker[2];
    int fromWorker[2];
    if (!highPipe(toWorker)) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!highPipe(fromWorker)) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(toWorker[0]);
        ::close(toWorker[1]);
        return false;
    }
    // The shared counter: a page of its own, zero to begin with.
    const int rawCounter = ::memfd_create("vardenix-progress", MFD_CLOEXEC);
    const int counterFd = rawCounter >= 0 ? ::fcntl(rawCounter, F_DUPFD_CLOEXEC, 10) : -1;
    if (rawCounter >= 0)
        ::close(rawCounter);
    if (counterFd >= 0 && ::ftruncate(counterFd, kCounterBytes) == 0) {
        void *page = ::mmap(nullptr, kCounterBytes, PROT_READ | PROT_WRITE, MAP_SHARED, counterFd, 0);
        m_counter = page == MAP_FAILED ? nullptr : page;
    }
    // The launcher's fork where the program has one; exec of the checking
    // program where it has none.
    pid_t pid = -1;
    m_lostWithLauncher = false;
    pid = launcherStart(toWorker[0], fromWorker[1], m_counter ? counterFd : -1, m_pidfd);
    m_launched = pid > 0;
    if (!m_launched && m_pidfd >= 0) {
        ::close(m_pidfd);
        m_pidfd = -1;
    }
    int failed = 0;
    if (!m_launched && launch.program.isEmpty()) {
        why = QStringLiteral("its launcher is gone");
        failed = -1;
    } else if (!m_launched) {
        failed = spawnCheckingProgram(launch.program, toWorker[0], fromWorker[1], m_counter ? counterFd : -1, pid);
        if (failed != 0)
            why = QString::fromLocal8Bit(std::strerror(failed));
    }
    ::close(toWorker[0]);
    ::close(fromWorker[1]);
    if (counterFd >= 0)
        ::close(counterFd);
    if (failed != 0) {
        ::close(toWorker[1]);
        ::close(fromWorker[0]);
        return false;
    }
    m_pid = pid;
    m_toWorker = toWorker[1];
    m_fromWorker = fromWorker[0];
    ::fcntl(m_toWorker, F_SETFL, O_NONBLOCK);
    ::fcntl(m_fromWorker, F_SETFL, O_NONBLOCK);
    return greeted(launch.options, why);
}

// Sends the run's options and waits until the process says it is ready.
bool WorkerProcess::greeted(const RunOptions &options, QString &why)
{
    send(frame(FrameKind::Hello, encodeOptions(options)));
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const qint64 left = kStartMs - clock.elapsed();
        const Event event = left > 0 ? wait(static_cast<int>(left)) : Event::Timeout;
        FrameKind kind {};
        QByteArray body;
        bool garbage = false;
        if (event == Event::Frames && m_reader.next(kind, body, garbage) && kind == FrameKind::Ready)
            return true;
        if (event == Event::Frames && !garbage && m_reader.empty())
            continue;
        const int signal = end();
        if (event == Event::Timeout)
            why = QStringLiteral("it did not answer");
        else if (signal != 0)
            why = QStringLiteral("it ended on %1").arg(signalName(signal));
        else
            why = QStringLiteral("it ended with status %1").arg(m_status);
        return false;
    }
}

bool WorkerProcess::writeSome()
{
    bool alive = true;
    while (m_written < m_pending.size()) {
        const ssize_t n = ::write(m_toWorker, m_pending.constData() + m_written,
                                  static_cast<size_t>(m_pending.size() - m_written));
        if (n > 0) {
            m_written += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EPIPE) {
            // The signal that came with it is taken back (the thread blocks it).
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            const timespec zero {};
            ::sigtimedwait(&pipeSignal, nullptr, &zero);
            alive = false;
        }
        break;
    }
    if (m_written == m_pending.size()) {
        m_pending.clear();
        m_written = 0;
    }
    return alive;
}

void WorkerProcess::ignoreBrokenPipesOnThisThread()
{
    // A process that has ended closes its end: a write to it then fails
    // instead of ending this program.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
}

WorkerProcess::Event WorkerProcess::wait(int ms)
{
    if (m_pid <= 0)
        return Event::Ended;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (!m_pending.isEmpty() && !writeSome())
            return Event::Ended;
        pollfd fds[2] = {{m_fromWorker, POLLIN, 0}, {m_toWorker, POLLOUT, 0}};
        const int left = ms < 0 ? -1 : std::max(0, ms - static_cast<int>(clock.elapsed()));
        const int ready = ::poll(fds, m_pending.isEmpty() ? 1 : 2, left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Event::Ended;
        if (fds[0].revents != 0) {
            char buffer[65536];
            bool any = false;
            for (;;) {
                const ssize_t n = ::read(m_fromWorker, buffer, sizeof buffer);
                if (n > 0) {
                    m_reader.append(buffer, n);
                    any = true;
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n == 0)
                    return any ? Event::Frames : Event::Ended;
                break; // EAGAIN: all read
            }
            if (any)
                return Event::Frames;
        }
        if (ready == 0 && left == 0)
            return Event::Timeout;
        if (ms >= 0 && clock.elapsed() >= ms)
            return Event::Timeout;
    }
}

bool WorkerProcess::alive()
{
    if (m_pid <= 0)
        return false;
    // A process that has ended has closed its end of the pipe; an idle one
    // writes nothing, so anything to read means it is gone too.
    pollfd fd{m_fromWorker, POLLIN, 0};
    return ::poll(&fd, 1, 0) == 0;
}

void WorkerProcess::closePipes()
{
    for (int *fd : {&m_toWorker, &m_fromWorker}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

int WorkerProcess::end()
{
    closePipes();
    if (m_pid <= 0)
        return m_signal;
    int status = 0;
    if (m_launched) {
        // The launcher's child is signalled through its pidfd, which names
        // that process and no other; by its pid only while the launcher,
        // which collects it, is known to hold it.
        if (m_pidfd >= 0)
            ::syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0);
        else if (workerLauncherRunning())
            ::kill(m_pid, SIGKILL);
        // A launcher that is gone took the process with it: how it ended is
        // not known, and the file it was on is no fault of its own.
        m_lostWithLauncher = !launcherCollect(m_pid, status);
    } else {
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (m_pidfd >= 0)
        ::close(m_pidfd);
    m_pidfd = -1;
    m_pid = -1;
    m_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    return m_signal;
}

} // namespace vardenix
