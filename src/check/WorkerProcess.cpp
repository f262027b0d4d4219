#include "check/WorkerProcess.h"

#include <QElapsedTimer>

#include <algorithm>
#include <array>
#include <mutex>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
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
// it over a socket: "start one with these three descriptors" (its pid
// back), "collect this one" (how it ended back).
namespace {

struct Launcher
{
    std::mutex mutex;
    int socket = -1;
    pid_t pid = -1;
};

Launcher &launcher()
{
    static Launcher instance;
    return instance;
}

bool sendRequest(int socket, char kind, pid_t pid, const int *fds, int fdCount)
{
    struct
    {
        char kind;
        pid_t pid;
    } request{kind, pid};
    iovec data{&request, sizeof request};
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
    return n == static_cast<ssize_t>(sizeof request);
}

bool readReply(int socket, int &value)
{
    ssize_t n;
    while ((n = ::recv(socket, &value, sizeof value, 0)) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(sizeof value);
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
    if (const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0)
        ::dup2(null, STDOUT_FILENO);
    for (;;) {
        struct
        {
            char kind;
            pid_t pid;
        } request {};
        iovec data{&request, sizeof request};
        msghdr message {};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))] {};
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ::_exit(0); // the run has closed its end
        int fds[3] = {-1, -1, -1};
        int fdCount = 0;
        for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
                fdCount = static_cast<int>((header->cmsg_len - CMSG_LEN(0)) / sizeof(int));
                std::memcpy(fds, CMSG_DATA(header), static_cast<size_t>(std::min(fdCount, 3)) * sizeof(int));
            }
        }
        int reply = -1;
        if (request.kind == 'S' && fdCount >= 2) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(socket);
                ::dup2(fds[0], 3);
                ::dup2(fds[1], 4);
                if (fds[2] >= 0)
                    ::dup2(fds[2], 5);
                else
                    ::close(5);
                ::_exit(workerMain(::getppid()));
            }
            reply = child > 0 ? child : -errno;
        } else if (request.kind == 'R') {
            int status = 0;
            while (::waitpid(request.pid, &status, 0) < 0 && errno == EINTR) {
            }
            reply = status;
        }
        for (int k = 0; k < std::min(fdCount, 3); ++k)
            ::close(fds[k]);
        ::send(socket, &reply, sizeof reply, MSG_NOSIGNAL);
    }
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

bool workerLauncherRunning()
{
    std::lock_guard lock(launcher().mutex);
    return launcher().socket >= 0;
}

pid_t WorkerProcess::launcherStart(int toWorker, int fromWorker, int counter)
{
    Launcher &l = launcher();
    std::lock_guard lock(l.mutex);
    if (l.socket < 0)
        return -1;
    const int fds[3] = {toWorker, fromWorker, counter};
    int reply = -1;
    if (!sendRequest(l.socket, 'S', 0, fds, counter >= 0 ? 3 : 2) || !readReply(l.socket, reply)) {
        // The launcher is gone: processes are started by exec from now on.
        ::close(l.socket);
        l.socket = -1;
        return -1;
    }
    return reply;
}

int WorkerProcess::launcherCollect(pid_t pid)
{
    Launcher &l = launcher();
    std::lock_guard lock(l.mutex);
    int status = 0;
    if (l.socket < 0 || !sendRequest(l.socket, 'R', pid, nullptr, 0) || !readReply(l.socket, status))
        return 0;
    return status;
}

QString signalName(int signal)
{
    if (const char *abbrev = ::sigabbrev_np(signal))
        return QStringLiteral("SIG") + QLatin1String(abbrev);
    return QStringLiteral("signal %1").arg(signal);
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
    pid_t pid = -1;
    m_launched = false;
    if (const pid_t launched = launcherStart(toWorker[0], fromWorker[1], m_counter ? counterFd : -1); launched > 0) {
        pid = launched;
        m_launched = true;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toWorker[0], 3);
    posix_spawn_file_actions_adddup2(&actions, fromWorker[1], 4);
    if (m_counter)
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
    std::array<char *, 4> argv{const_cast<char *>(launch.program.constData()), const_cast<char *>("--check-worker"),
                               const_cast<char *>(parent.constData()), nullptr};
    const int spawned = m_launched ? 0
                                   : ::posix_spawn(&pid, launch.program.constData(), &actions, &attributes,
                                                   argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(toWorker[0]);
    ::close(fromWorker[1]);
    if (counterFd >= 0)
        ::close(counterFd);
    if (spawned != 0) {
        ::close(toWorker[1]);
        ::close(fromWorker[0]);
        why = QString::fromLocal8Bit(std::strerror(spawned));
        return false;
    }
    m_pid = pid;
    m_toWorker = toWorker[1];
    m_fromWorker = fromWorker[0];
    ::fcntl(m_toWorker, F_SETFL, O_NONBLOCK);
    ::fcntl(m_fromWorker, F_SETFL, O_NONBLOCK);

    send(frame(FrameKind::Hello, encodeHello(launch.hello)));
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
    ::kill(m_pid, SIGKILL);
    int status = 0;
    if (m_launched) {
        status = launcherCollect(m_pid);
    } else {
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    m_pid = -1;
    m_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    return m_signal;
}

} // namespace vardenix
