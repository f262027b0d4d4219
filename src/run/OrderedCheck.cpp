#include "run/OrderedCheck.h"

#include "run/TimeLimits.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#include <system_error>

namespace vardenix {

namespace {
// Results kept ready ahead of the caller, per worker. A result is a verdict
// and a few short error records, so even a long window is small; it only
// has to be long enough that no worker ever waits for the caller.
constexpr qsizetype kAheadPerWorker = 128;
constexpr qsizetype kMinimumWindow = 256;
// A worker takes a run of files at a time, so that a list of small files
// costs one turn of the lock per run rather than one per file.
constexpr qsizetype kLongestRun = 32;
// Results of a run are handed over together, unless a file took longer
// than this: the caller may be waiting for it.
constexpr qint64 kHandOverNs = 1000000;
// A caller who is faster than the workers waits for a run of results at
// once: waking a sleeping thread costs more than checking a small file (on
// a virtual machine, many times more). A result that is ready waits at most
// kBatchWaitMs for the rest of its run.
constexpr qsizetype kWakeBatch = 64;
constexpr int kBatchWaitMs = 5;

// What a worker needs besides its stack: its read buffers, its parser
// context and what a check allocates on the way.
constexpr quint64 kWorkerBytes = 8ull << 20;
// What the caller keeps for itself (results, output, the window).
constexpr quint64 kCallerBytes = 32ull << 20;

// Under a limit on address space (ulimit -v), as many workers as there is
// room for: their stacks and what their checks need, with room left for the
// caller. A worker that found no room for its parser's per-thread state or
// its buffers would fail where no check can fail gently; a thread that is
// never started costs nothing.
int workersTheAddressSpaceAllows(int asked)
{
    rlimit space {};
    if (::getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY)
        return asked;
    unsigned long long pages = 0;
    if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%llu", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    const quint64 used = pages * static_cast<quint64>(::sysconf(_SC_PAGESIZE));
    // A thread's stack is as large as the limit on the stack says (8 MB
    // without one).
    rlimit stack {};
    quint64 stackBytes = 8ull << 20;
    if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY && stack.rlim_cur > 0)
        stackBytes = stack.rlim_cur;
    const quint64 limit = space.rlim_cur;
    if (limit <= used + kCallerBytes)
        return 0;
    const quint64 room = (limit - used - kCallerBytes) / (stackBytes + kWorkerBytes);
    return static_cast<int>(std::min<quint64>(static_cast<quint64>(asked), room));
}
} // namespace

OrderedCheck::OrderedCheck(QStringList paths, int workers, CheckFunction check, std::function<void()> wakeUp,
                           std::shared_ptr<const Supervision> supervision)
    : m_paths(std::move(paths)),
      m_threadsAsked(std::max(workers, 1)),
      m_window(std::max(kMinimumWindow, kAheadPerWorker * m_threadsAsked)),
      m_check(std::move(check)),
      m_wakeUp(std::move(wakeUp)),
      m_supervision(std::move(supervision)),
      m_slots(static_cast<size_t>(m_window))
{
    const int threads = workersTheAddressSpaceAllows(m_threadsAsked);
    m_workers.reserve(static_cast<size_t>(threads));
    // Under a limit on threads or memory, fewer workers than asked for may
    // start (none at all: the caller checks each file itself); the check
    // goes on with those it has.
    for (int t = 0; t < threads; ++t) {
        try {
            m_workers.emplace_back([this] {
                // Named so that top, ps and a debugger tell the workers apart.
                pthread_setname_np(pthread_self(), "check worker");
                // The run's own memory ran out (a limit on its address
                // space): the run stops, keeping every result handed over,
                // and its caller says so; a check that runs out of memory
                // is a result of its own, made inside the check.
                try {
                    if (m_supervision)
                        superviseWork();
                    else
                        work();
                } catch (const std::bad_alloc &) {
                    m_outOfMemory.store(true);
                    stop();
                }
            });
        } catch (const std::system_error &) {
            break;
        } catch (const std::bad_alloc &) {
            break;
        }
    }
}

OrderedCheck::~OrderedCheck()
{
    stop();
    for (std::thread &worker : m_workers)
        worker.join();
}

int OrderedCheck::workersForThisMachine()
{
    return std::max(QThread::idealThreadCount(), 1);
}

void OrderedCheck::add(const QStringList &paths, PathOrigin origin)
{
    if (paths.isEmpty())
        return;
    {
        std::lock_guard lock(m_mutex);
        if (origin != PathOrigin::Named && m_origins.empty())
            m_origins.resize(static_cast<size_t>(m_paths.size()), PathOrigin::Named);
        m_paths.append(paths);
        if (!m_origins.empty())
            m_origins.resize(static_cast<size_t>(m_paths.size()), origin);
    }
    m_work.notify_all();
}

void OrderedCheck::addRoot(const QString &folder)
{
    if (!m_supervision)
        return;
    std::lock_guard lock(m_mutex);
    m_rootFrames.append(frame(FrameKind::Root, encodeText(folder)));
}

QString OrderedCheck::supervisionProblem() const
{
    std::lock_guard lock(m_mutex);
    return m_supervisionProblem;
}

void OrderedCheck::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop.store(true);
    }
    m_work.notify_all();
    m_ready.notify_all();
}

CheckResult OrderedCheck::check(const QString &path, PathOrigin origin) const
{
    try {
        return m_check(path, origin, m_stop);
    } catch (const std::bad_alloc &) {
        CheckResult result = CheckResult::validFile(path);
        result.failure = QStringLiteral("Out of memory");
        result.verdict = Verdict::Malformed;
        return result;
    }
}

void OrderedCheck::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] {
            return m_stop.load() || !m_demands.empty() || (m_next < m_paths.size() && m_next < m_base + m_window);
        });
        if (m_stop.load())
            return;

        if (!m_demands.empty()) {
            const Demand demand = m_demands.front();
            m_demands.pop_front();
            lock.unlock();
            CheckResult result = check(demand.path, demand.origin);
            lock.lock();
            m_demandResults.insert(demand.ticket, std::move(result));
            handedOver(demand.ticket, demand.ticket + 1);
            continue;
        }
        // A run of the positions ahead: short when few are left, so that
        // every worker gets some.
        const qsizetype first = m_next;
        const qsizetype left = std::min(m_paths.size(), m_base + m_window) - first;
        const qsizetype length = std::clamp<qsizetype>(left / (2 * m_threadsAsked), 1, kLongestRun);
        // The run and its results live in the worker's own fixed arrays: a
        // worker under a memory limit allocates nothing outside the checks
        // themselves, which turn running out of memory into a result.
        std::array<QString, kLongestRun> run;
        std::array<PathOrigin, kLongestRun> origins;
        for (qsizetype k = 0; k < length; ++k) {
            run[static_cast<size_t>(k)] = m_paths.at(first + k); // shares the text
            origins[static_cast<size_t>(k)] = originAt(first + k);
        }
        m_next = first + length;
        for (qsizetype i = first; i < m_next; ++i) {
            Slot &slot = slotFor(i);
            slot.index = i;
            slot.state = State::Running;
            slot.result = {};
        }
        lock.unlock();
        std::array<CheckResult, kLongestRun> results;
        qsizetype handed = first;
        QElapsedTimer clock;
        clock.start();
        for (qsizetype k = 0; k < length; ++k) {
            results[static_cast<size_t>(k)] = check(run[static_cast<size_t>(k)], origins[static_cast<size_t>(k)]);
            const bool last = k + 1 == length;
            if (!last && clock.nsecsElapsed() < kHandOverNs)
                continue;
            lock.lock();
            for (qsizetype i = handed; i <= first + k; ++i) {
                // A slot that went to a later position was given up meanwhile:
                // the result is then nobody's.
                Slot &slot = slotFor(i);
                if (slot.index == i) {
                    slot.result = std::move(results[static_cast<size_t>(i - first)]);
                    slot.state = State::Done;
                }
            }
            handedOver(handed, first + k + 1);
            handed = first + k + 1;
            if (!last) {
                lock.unlock();
                clock.restart();
            }
        }
    }
}

// Results for [from, to) are ready: wakes the caller who waits for one of
// them, once the few after it are ready too. Called with the lock held.
void OrderedCheck::handedOver(Ticket from, Ticket to)
{
    if (!m_waiting)
        return;
    const bool inBatch = from <= m_awaited + kWakeBatch - 1 && to > m_awaited;
    if (inBatch && worthWaking(m_awaited))
        m_ready.notify_all();
    if (m_awaited >= from && m_awaited < to && m_wakeUp) {
        m_mutex.unlock();
        m_wakeUp();
        m_mutex.lock();
    }
}

void OrderedCheck::giveUpBefore(qsizetype index)
{
    const qsizetype from = std::max(m_base, index - m_window);
    for (qsizetype i = from; i < index && i < m_next; ++i) {
        Slot &slot = slotFor(i);
        if (slot.index == i) {
            slot.index = -1;
            slot.state = State::Free;
            slot.result = {};
        }
    }
    if (index > m_base) {
        m_base = index;
        // Positions given up before a worker reached them are never checked.
        m_next = std::max(m_next, std::min(m_base, m_paths.size()));
    }
}

OrderedCheck::Ticket OrderedCheck::request(qsizetype index, const QString &path)
{
    std::unique_lock lock(m_mutex);
    giveUpBefore(index);
    if (m_workers.empty()) {
        // No thread to hand it to: checked here, now.
        const Ticket ticket = m_nextDemand--;
        lock.unlock();
        CheckResult result = check(path, PathOrigin::Named);
        lock.lock();
        m_demandResults.insert(ticket, std::move(result));
        return ticket;
    }
    Ticket ticket = 0;
    if (index >= 0 && index < m_paths.size() && m_paths.at(index) == path) {
        ticket = index;
    } else {
        ticket = m_nextDemand--;
        m_demands.push_back({ticket, path});
    }
    m_awaited = ticket;
    m_waiting = true;
    const bool wake = workersShouldWake();
    lock.unlock();
    if (wake)
        m_work.notify_all();
    return ticket;
}

bool OrderedCheck::readyLocked(Ticket ticket) const
{
    if (ticket < 0)
        return m_demandResults.contains(ticket);
    const Slot &slot = slotFor(ticket);
    return slot.index == ticket && slot.state == State::Done;
}

// Workers that found the window full sleep until half of it is free again,
// so that waking them costs once per run of files, not once per file.
bool OrderedCheck::workersShouldWake() const
{
    return !m_demands.empty() || (m_next < m_paths.size() && m_next + m_window / 2 <= m_base + m_window);
}

bool OrderedCheck::worthWaking(Ticket ticket) const
{
    if (!readyLocked(ticket))
        return false;
    if (ticket < 0)
        return true;
    const qsizetype end = std::min(ticket + kWakeBatch, m_paths.size());
    for (qsizetype i = ticket + 1; i < end; ++i) {
        if (!readyLocked(i))
            return false;
    }
    return true;
}

bool OrderedCheck::isReady(Ticket ticket) const
{
    std::lock_guard lock(m_mutex);
    return readyLocked(ticket);
}

bool OrderedCheck::waitFor(Ticket ticket, int ms) const
{
    std::unique_lock lock(m_mutex);
    if (readyLocked(ticket))
        return true;
    const auto done = [&] { return m_stop.load() || worthWaking(ticket); };
    if (ms < 0) {
        while (!m_ready.wait_for(lock, std::chrono::milliseconds(kBatchWaitMs), done) && !readyLocked(ticket)) {
        }
    } else
        m_ready.wait_for(lock, std::chrono::milliseconds(ms), done);
    return readyLocked(ticket);
}

std::optional<CheckResult> OrderedCheck::takeIfReady(qsizetype index, const QString &path)
{
    std::unique_lock lock(m_mutex);
    if (!m_workers.empty() && index >= 0 && index < m_paths.size() && readyLocked(index) && m_paths.at(index) == path)
        return takeLocked(index, lock);
    return std::nullopt;
}

CheckResult OrderedCheck::next(qsizetype index, const QString &path)
{
    // The common case, a result made ahead and ready, takes one turn of the lock.
    if (std::optional<CheckResult> ready = takeIfReady(index, path))
        return std::move(*ready);
    const Ticket ticket = request(index, path);
    waitFor(ticket, -1);
    return take(ticket);
}

CheckResult OrderedCheck::take(Ticket ticket)
{
    std::unique_lock lock(m_mutex);
    return takeLocked(ticket, lock);
}

CheckResult OrderedCheck::takeLocked(Ticket ticket, std::unique_lock<std::mutex> &lock)
{
    m_waiting = false;
    CheckResult result;
    if (ticket < 0) {
        result = m_demandResults.take(ticket);
    } else if (readyLocked(ticket)) {
        Slot &slot = slotFor(ticket);
        result = std::move(slot.result);
        slot = {};
        giveUpBefore(ticket + 1);
    }
    const bool wake = workersShouldWake();
    lock.unlock();
    if (wake)
        m_work.notify_all();
    return result;
}

namespace {
// Files a checking process holds at once: enough that it never waits for
// the next while its results are taken.
constexpr qsizetype kInFlight = 4 * kLongestRun;
// How long a watching thread waits at a time, so that a stop is seen soon.
constexpr int kWatchMs = 100;
// Past a time limit, a process is stopped from here only after this much
// more: it stops itself when the limit passes.
constexpr qint64 kGraceMs = 5000;
// How often an idle watching thread looks whether its process is still there.
constexpr int kIdleLookMs = 1000;
// How many times a file is checked again after its process went with the
// launcher, before that is its record.
constexpr int kMostLostChecks = 2;
} // namespace

namespace {

// Whether two paths name files of one folder.
bool sameFolder(const QString &a, const QString &b)
{
    const qsizetype slash = a.lastIndexOf(QLatin1Char('/'));
    return slash == b.lastIndexOf(QLatin1Char('/')) && QStringView(a).left(slash) == QStringView(b).left(slash);
}

} // namespace

// Takes the next files for a checking process: files asked for on demand
// first, then the next positions. Called with the lock held.
bool OrderedCheck::claim(std::deque<InFlight> &inFlight, qsizetype most)
{
    bool any = false;
    while (!m_demands.empty() && static_cast<qsizetype>(inFlight.size()) < most) {
        const Demand demand = m_demands.front();
        m_demands.pop_front();
        inFlight.push_back({demand.ticket, demand.path, demand.origin});
        any = true;
    }
    // Of the positions open now, this worker's share at most, so that every
    // worker gets some however few there are.
    const qsizetype end = std::min(m_paths.size(), m_base + m_window);
    const qsizetype share = std::max<qsizetype>((end - m_next) / m_threadsAsked, 1);
    const qsizetype room = std::min(most - static_cast<qsizetype>(inFlight.size()), share);
    if (m_next >= end || room <= 0)
        return any;
    // The files of a folder mostly share a DTD or schema, which each process
    // reads once for itself: a book's chapters split between two processes
    // would have both read it. A claim that would end inside a folder's
    // files ends before them, unless they are all it holds; then it takes
    // the folder's files to their end (up to a run) where files of other
    // folders follow for the other processes.
    qsizetype count = std::min(room, end - m_next);
    qsizetype folderEnd = m_next + 1;
    while (folderEnd < end && folderEnd - m_next < kLongestRun && sameFolder(m_paths.at(m_next), m_paths.at(folderEnd)))
        ++folderEnd;
    if (folderEnd < end && !sameFolder(m_paths.at(m_next), m_paths.at(folderEnd)))
        count = std::max(count, std::min(folderEnd - m_next, most - static_cast<qsizetype>(inFlight.size())));
    if (m_next + count < end) {
        qsizetype cut = m_next + count;
        while (cut > m_next && sameFolder(m_paths.at(cut - 1), m_paths.at(cut)))
            --cut;
        if (cut > m_next)
            count = cut - m_next;
    }
    for (qsizetype i = m_next; i < m_next + count; ++i) {
        Slot &slot = slotFor(i);
        slot.index = i;
        slot.state = State::Running;
        slot.result = {};
        inFlight.push_back({i, m_paths.at(i), originAt(i)});
    }
    m_next += count;
    return true;
}

// Checks in this process the files a thread held when its process could
// not be started, and hands their results over.
void OrderedCheck::checkHere(std::deque<InFlight> &inFlight)
{
    std::vector<std::pair<Ticket, CheckResult>> done;
    for (const InFlight &file : inFlight)
        done.emplace_back(file.ticket, check(file.path, file.origin));
    inFlight.clear();
    std::lock_guard lock(m_mutex);
    for (auto &[ticket, result] : done)
        deliver(ticket, std::move(result));
}

// A result made for `ticket`. Called with the lock held.
void OrderedCheck::deliver(Ticket ticket, CheckResult &&result)
{
    if (ticket < 0) {
        m_demandResults.insert(ticket, std::move(result));
    } else {
        // A slot that went to a later position was given up meanwhile: the
        // result is then nobody's.
        Slot &slot = slotFor(ticket);
        if (slot.index != ticket)
            return;
        slot.result = std::move(result);
        slot.state = State::Done;
    }
    handedOver(ticket, ticket + 1);
}

// Seconds the check of `path` may take: the run's limit for every file, or
// its project's, looked up once for each folder (the files of a folder
// share their configuration); 0 for none.
// The record of a file whose process ended before it gave the result.
CheckResult OrderedCheck::lostResult(const InFlight &file, const WorkerProcess &process, bool garbage,
                                     bool timedOut, int seconds) const
{
    QString reason;
    int code = EIO;
    if (timedOut || process.endSignal() == SIGALRM) {
        reason = QStringLiteral("The check of this file took longer than %1; Vardenix stopped it and went on with "
                                "the other files")
                     .arg(seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds));
        code = ETIMEDOUT;
    } else if (garbage) {
        reason = QStringLiteral("The check of this file gave no result (its process answered with something else); "
                                "Vardenix went on with the other files");
    } else if (process.lostWithLauncher()) {
        reason = QStringLiteral("The check of this file was cut short again and again: its process went with the "
                                "process that started it; Vardenix went on with the other files");
    } else if (process.endSignal() != 0) {
        reason = QStringLiteral("The check of this file crashed (%1); Vardenix went on with the other files")
                     .arg(signalName(process.endSignal()));
    } else {
        reason = QStringLiteral("The check of this file crashed (exit status %1); Vardenix went on with the other files")
                     .arg(process.exitStatus());
    }
    // A record like any other, which the lists and reports show (not a
    // failure of the check, which the window would stop at).
    CheckResult result = CheckResult::validFile(file.path);
    result.verdict = Verdict::Malformed;
    ParseErrorRecord record;
    record.errorCode = systemErrorCode(code);
    record.reason = reason + QLatin1Char('\n');
    record.url = file.path;
    result.errors = {record};
    return result;
}

// A worker thread that hands its files to a checking process and watches
// it: results come back in the order the files went out; a process that
// crashes, answers with garbage or outlives the time limit costs the file
// it was checking a record of its own and is replaced, and the files it
// held but had not begun go to its replacement.
void OrderedCheck::superviseWork()
{
    WorkerProcess::ignoreBrokenPipesOnThisThread();
    WorkerProcess process;
    QString why;
    const auto startFailed = [&] {
        std::lock_guard lock(m_mutex);
        if (m_supervisionProblem.isEmpty())
            m_supervisionProblem = why;
    };
    TimeLimits timeLimits(m_supervision->launch.hello.timeoutSeconds, m_supervision->timeoutFor);
    std::deque<InFlight> inFlight;
    qsizetype rootsSent = 0;
    QElapsedTimer sinceProgress; // since the file the process is on began
    sinceProgress.start();
    quint64 received = 0;  // results from the process now running
    quint64 lastBegun = 0; // its count of files begun, when last looked at
    std::vector<std::pair<Ticket, CheckResult>> done;
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_stop.load())
            return;
        claim(inFlight, kInFlight);
        if (inFlight.empty()) {
            const bool more = m_work.wait_for(lock, std::chrono::milliseconds(kIdleLookMs), [this] {
                return m_stop.load() || !m_demands.empty() || (m_next < m_paths.size() && m_next < m_base + m_window);
            });
            // An idle process that was killed from outside is collected now,
            // not left a zombie until the next file comes.
            if (!more && process.running() && !process.alive()) {
                lock.unlock();
                process.end();
                lock.lock();
            }
            continue;
        }
        // The process starts with the first files it is given; one that
        // has gone while it had none (killed from outside) is replaced
        // without a record, since no file was its undoing.
        if (!process.running() || (!inFlight.front().sent && !process.alive())) {
            lock.unlock();
            process.end();
            rootsSent = 0;
            received = 0;
            lastBegun = 0;
            const bool started = process.start(m_supervision->launch, why);
            lock.lock();
            if (!started) {
                // No process: what this thread holds is checked here, and so
                // is everything it takes from now on.
                lock.unlock();
                startFailed();
                checkHere(inFlight);
                work();
                return;
            }
        }
        QByteArray out;
        for (; rootsSent < m_rootFrames.size(); ++rootsSent)
            out += m_rootFrames.at(rootsSent);
        const bool idle = !inFlight.front().sent;
        for (InFlight &file : inFlight) {
            if (!file.sent) {
                out += frame(FrameKind::Check, encodeCheck(file.path, file.origin));
                file.sent = true;
            }
        }
        lock.unlock();
        if (!out.isEmpty())
            process.send(out);
        if (idle)
            sinceProgress.restart();

        bool ended = false;
        bool garbage = false;
        bool timedOut = false;
        QList<QPair<QString, bool>> rules;
        switch (process.wait(kWatchMs)) {
        case WorkerProcess::Event::Ended:
            ended = true;
            break;
        case WorkerProcess::Event::Frames: {
            FrameKind kind {};
            QByteArray body;
            bool bad = false;
            while (process.reader().next(kind, body, bad)) {
                std::optional<WorkerResult> result =
                    kind == FrameKind::Result ? decodeResult(body) : std::optional<WorkerResult>();
                if (!result || inFlight.empty()
                    || (result->result.path != inFlight.front().path && inFlight.front().path != QLatin1String("-"))) {
                    bad = true;
                    break;
                }
                rules += result->rules;
                done.emplace_back(inFlight.front().ticket, std::move(result->result));
                inFlight.pop_front();
                ++received;
            }
            garbage = ended = bad;
            break;
        }
        case WorkerProcess::Event::Timeout:
            break;
        }
        // The file the process is on began when the count last moved. The
        // process stops itself when the file's time limit passes; one that
        // cannot (stopped from outside, or stuck where no alarm reaches it)
        // is stopped from here a little later.
        if (const quint64 count = process.counts() ? process.begun() : received; count != lastBegun) {
            lastBegun = count;
            sinceProgress.restart();
        } else if (!ended) {
            const quint64 begun = process.counts() ? count : received + (inFlight.empty() ? 0 : 1);
            if (begun > received && !inFlight.empty()) {
                const InFlight &on = inFlight[static_cast<size_t>(std::min<quint64>(begun - received, inFlight.size()) - 1)];
                const int seconds = timeLimits.forFile(on.path);
                if (seconds > 0 && sinceProgress.elapsed() > qint64(seconds) * 1000 + kGraceMs)
                    timedOut = ended = true;
            }
        }
        if (!rules.isEmpty() && m_supervision->rulesMet)
            m_supervision->rulesMet(rules);
        if (ended) {
            process.end();
            // The files the process began and gave no result for: those
            // before the last were done, their results not sent yet, and go
            // to the replacement; the last is the one it ended on.
            const quint64 begun = process.counts() ? process.begun() : received + (inFlight.empty() ? 0 : 1);
            const quint64 unanswered = begun > received ? begun - received : 0;
            if (unanswered > 0 && !inFlight.empty() && !m_stop.load()) {
                const auto on = inFlight.begin()
                                + static_cast<qsizetype>(std::min<quint64>(unanswered, inFlight.size()) - 1);
                // A process that went with its launcher was cut short by
                // no fault of its file, which is checked again.
                if (process.lostWithLauncher() && !timedOut && !garbage && on->lostChecks < kMostLostChecks) {
                    ++on->lostChecks;
                } else {
                    if (on->sent)
                        done.emplace_back(on->ticket, lostResult(*on, process, garbage, timedOut, timeLimits.forFile(on->path)));
                    inFlight.erase(on);
                }
            }
            for (InFlight &file : inFlight)
                file.sent = false;
            rootsSent = 0;
            // The replacement starts when the loop comes round.
        }
        lock.lock();
        for (auto &[ticket, result] : done)
            deliver(ticket, std::move(result));
        done.clear();
    }
}

} // namespace vardenix
