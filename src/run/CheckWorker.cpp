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

namespace {

// One huge or hostile file exhausts this process's share of memory, not the
// machine's.
void limitAddressSpace(quint64 bytes)
{
    rlimit space {};
    if (bytes > 0 && ::getrlimit(RLIMIT_AS, &space) == 0 && (space.rlim_cur == RLIM_INFINITY || space.rlim_cur > bytes)) {
        space.rlim_cur = bytes;
        ::setrlimit(RLIMIT_AS, &space);
    }
}

// A checking process once it has said it is ready: it answers the run's
// messages one after another.
class CheckProcess
{
public:
    CheckProcess(const RunOptions &options, Validation &validation)
        : m_options(options),
          m_validation(validation),
          m_begun(sharedProgressCounter()),
          m_timeLimits(options.timeoutSeconds, options.validation.useConfig
                                                   ? std::function<int(const QString &)>([&validation](const QString &path) {
                                                         return validation.timeoutFor(path);
                                                     })
                                                   : std::function<int(const QString &)>())
    {
    }

    // Sends what is held, before the process waits for the next message.
    bool send() { return m_held.send(); }

    // A folder whose documents' hints may read below it, an archive to
    // list, or a file to check; false for anything else, or when the
    // answer cannot be sent.
    bool answer(FrameKind kind, const QByteArray &body)
    {
        if (kind == FrameKind::Root) {
            if (const std::optional<QString> folder = decodeText(body))
                m_validation.addRoot(*folder);
            return true;
        }
        if (kind == FrameKind::List)
            return list(body);
        QString path;
        PathOrigin origin = PathOrigin::Named;
        return kind == FrameKind::Check && decodeCheck(body, path, origin) && check(path, origin);
    }

private:
    // An archive to list, for a run that keeps archives' parsers out of its
    // own process: begun, limited in time and answered as a check is.
    bool list(const QByteArray &body)
    {
        const std::optional<QString> archive = decodeText(body);
        const int seconds = archive ? begin(*archive) : -1;
        if (seconds < 0)
            return false;
        const WorkerListing listing = listingOf(*archive, m_options.validation.archiveLimits);
        if (seconds > 0)
            ::alarm(0);
        return m_held.add(frame(FrameKind::Listing, encodeListing(listing))) && m_held.send();
    }

    // Counts a request as begun (or, without the shared counter, sends
    // every answer held first) and sets its time limit: a request that
    // takes too long ends this process on SIGALRM, and the run tells the
    // request's record from that. The limit in seconds (0: none), or -1
    // when the answers held could not be sent.
    int begin(const QString &path)
    {
        const int seconds = m_timeLimits.forFile(path);
        if (m_begun)
            m_begun->fetch_add(1);
        else if (!m_held.send())
            return -1;
        if (seconds > 0)
            ::alarm(static_cast<unsigned>(seconds));
        if (checkProcessHook)
            checkProcessHook(path);
        return seconds;
    }

    bool check(const QString &path, PathOrigin origin)
    {
        const int seconds = begin(path);
        if (seconds < 0)
            return false;
        WorkerResult result;
        result.result = path == QLatin1String("-") ? m_validation.checkStandardInput(m_options.stdinName)
                                                    : m_validation.check(path, nullptr, origin);
        if (seconds > 0)
            ::alarm(0);
        result.rules = m_validation.takeRuleNews();
        return m_held.add(frame(FrameKind::Result, encodeResult(result)));
    }

    const RunOptions &m_options;
    Validation &m_validation;
    // Results go out in batches: when no path is waiting, when much is
    // held, and at most a millisecond after the first of them was held
    // (sent from a thread of their own while a long check goes on). The run
    // wakes once a batch, not once a file; the shared counter tells it
    // which file a crash cut short.
    std::atomic<quint64> *m_begun;
    TimeLimits m_timeLimits;
    HeldResults m_held;
};

} // namespace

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
    const std::optional<RunOptions> options = decodeOptions(body);
    if (!options)
        return 3;
    Validation validation(options->validation);
    validation.prepare();
    limitAddressSpace(options->maxMemory);
    if (checkProcessHook)
        checkProcessHook(QString());
    if (!writeAll(frame(FrameKind::Ready)))
        return 3;
    CheckProcess process(*options, validation);
    while (readFrame(reader, kind, body, [&] { return process.send(); })) {
        if (!process.answer(kind, body))
            return 3;
    }
    process.send();
    return 0;
}

} // namespace vardenix
