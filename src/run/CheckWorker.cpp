#include "run/CheckWorker.h"

#include "run/TimeLimits.h"

#include "run/WorkerProcess.h"
#include "run/WorkerProtocol.h"
#include "run/ArchiveLister.h"
#include "schema/Validation.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vardenix {

namespace {

constexpr int kFromRun = 3;
constexpr int kToRun = 4;
// Results held before they are sent: at most this long, or this much; and
// how often a long check's held results are looked at.
constexpr qint64 kHoldMs = 1;
constexpr qsizetype kHeldBytes = 256 * 1024;
constexpr qint64 kLongCheckMs = 5;

// Reads until one whole frame is there; false at the end of the pipe or
// on what is not a frame.
bool readFrame(FrameReader &reader, FrameKind &kind, QByteArray &body, const std::function<bool()> &beforeWaiting)
{
    for (;;) {
        bool garbage = false;
        if (reader.next(kind, body, garbage))
            return true;
        if (garbage || !beforeWaiting())
            return false;
        char buffer[16384];
        const ssize_t n = ::read(kFromRun, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        reader.append(buffer, n);
    }
}

bool writeAll(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(kToRun, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Results waiting to be sent. The checking thread sends them when no path
// is waiting, when much is held, or once the first of them has waited a
// millisecond; a thread of their own sends what a long check would hold
// back, looking every few milliseconds (never woken for each result: on a
// virtual machine a wake-up costs more than a small file's check).
class HeldResults
{
public:
    HeldResults()
        : m_sender([this] {
              std::unique_lock lock(m_mutex);
              while (!m_changed.wait_for(lock, std::chrono::milliseconds(kLongCheckMs), [this] { return m_ending; })) {
                  if (!m_held.isEmpty() && m_since.elapsed() >= kLongCheckMs)
                      sendLocked();
              }
          })
    {
        m_since.start();
    }
    ~HeldResults()
    {
        {
            std::lock_guard lock(m_mutex);
            m_ending = true;
        }
        m_changed.notify_all();
        m_sender.join();
    }

    bool add(const QByteArray &frame)
    {
        std::lock_guard lock(m_mutex);
        if (m_held.isEmpty())
            m_since.restart();
        m_held += frame;
        if (m_held.size() >= kHeldBytes || m_since.elapsed() >= kHoldMs)
            return sendLocked();
        return m_ok;
    }
    bool send()
    {
        std::lock_guard lock(m_mutex);
        return sendLocked();
    }

private:
    bool sendLocked()
    {
        if (!m_held.isEmpty())
            m_ok = writeAll(m_held) && m_ok;
        m_held.clear();
        return m_ok;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    QByteArray m_held;
    QElapsedTimer m_since; // since the first result held was added
    bool m_ok = true;
    bool m_ending = false;
    std::thread m_sender;
};

// Called before the process says it is ready (with no path) and before
// each check and listing: set only by a test build of the checking program.
CheckProcessHook checkProcessHook = nullptr;

} // namespace

void setCheckProcessHookForTests(CheckProcessHook hook)
{
    checkProcessHook = hook;
}

int runCheckWorker(const char *parentPid)
{
    return parentPid ? runCheckWorker(static_cast<pid_t>(QByteArray(parentPid).toLongLong())) : 3;
}

int runCheckWorker(pid_t parent)
{
    // Named so that top and ps tell it from the run.
    ::prctl(PR_SET_NAME, "check process");
    // Ends with the run, however the run ends; and not at all when the run
    // has already gone.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (parent <= 0 || parent != ::getppid())
        return 3;
    // The user's locale, as the run's own (the system's reasons, such as
    // "Permission denied", in the user's language).
    std::setlocale(LC_ALL, "");
    FrameReader reader;
    FrameKind kind {};
    QByteArray body;
    const auto nothingToSend = [] { return true; };
    if (!readFrame(reader, kind, body, nothingToSend) || kind != FrameKind::Hello)
        return 3;
    const std::optional<RunOptions> hello = decodeOptions(body);
    if (!hello)
        return 3;
    Validation validation(hello->validation);
    validation.prepare();
    // One huge or hostile file exhausts this process's share of memory,
    // not the machine's.
    if (hello->maxMemory > 0) {
        rlimit space {};
        if (::getrlimit(RLIMIT_AS, &space) == 0
            && (space.rlim_cur == RLIM_INFINITY || space.rlim_cur > hello->maxMemory)) {
            space.rlim_cur = hello->maxMemory;
            ::setrlimit(RLIMIT_AS, &space);
        }
    }
    if (checkProcessHook)
        checkProcessHook(QString());
    if (!writeAll(frame(FrameKind::Ready)))
        return 3;
    // Results go out in batches: when no path is waiting, when much is
    // held, and at most a millisecond after the first of them was held
    // (sent from a thread of their own while a long check goes on). The run
    // wakes once a batch, not once a file; the shared counter tells it
    // which file a crash cut short.
    std::atomic<quint64> *begun = sharedProgressCounter();
    std::function<int(const QString &)> projectTimeout;
    if (hello->validation.useConfig)
        projectTimeout = [&](const QString &path) { return validation.timeoutFor(path); };
    TimeLimits timeLimits(hello->timeoutSeconds, projectTimeout);
    HeldResults held;
    const auto send = [&] { return held.send(); };
    while (readFrame(reader, kind, body, send)) {
        if (kind == FrameKind::Root) {
            if (const std::optional<QString> folder = decodeText(body))
                validation.addRoot(*folder);
            continue;
        }
        // An archive to list, for a run that keeps archives' parsers out of
        // its own process: answered at once.
        if (kind == FrameKind::List) {
            const std::optional<QString> archive = decodeText(body);
            if (archive && checkProcessHook)
                checkProcessHook(*archive);
            if (!archive
                || !held.add(frame(FrameKind::Listing,
                                   encodeListing(listingOf(*archive, hello->validation.archiveLimits))))
                || !held.send())
                return 3;
            continue;
        }
        QString path;
        PathOrigin origin = PathOrigin::Named;
        if (kind != FrameKind::Check || !decodeCheck(body, path, origin))
            return 3;
        // A check that takes too long ends this process on SIGALRM; the
        // run tells the file's record from that.
        const int seconds = timeLimits.forFile(path);
        if (begun)
            begun->fetch_add(1);
        else if (!held.send()) // without the counter, each result goes out before the next file
            return 3;
        if (seconds > 0)
            ::alarm(static_cast<unsigned>(seconds));
        if (checkProcessHook)
            checkProcessHook(path);
        WorkerResult result;
        result.result = path == QLatin1String("-") ? validation.checkStandardInput(hello->stdinName)
                                                    : validation.check(path, nullptr, origin);
        if (seconds > 0)
            ::alarm(0);
        result.rules = validation.takeRuleNews();
        if (!held.add(frame(FrameKind::Result, encodeResult(result))))
            return 3;
    }
    held.send();
    return 0;
}

} // namespace vardenix
