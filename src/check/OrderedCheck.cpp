#include "check/OrderedCheck.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <array>
#include <chrono>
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

OrderedCheck::OrderedCheck(QStringList paths, int workers, CheckFunction check, std::function<void()> wakeUp)
    : m_paths(std::move(paths)),
      m_threadsAsked(std::max(workers, 1)),
      m_window(std::max(kMinimumWindow, kAheadPerWorker * m_threadsAsked)),
      m_check(std::move(check)),
      m_wakeUp(std::move(wakeUp)),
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
                work();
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

void OrderedCheck::add(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_paths.append(paths);
    }
    m_work.notify_all();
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

CheckResult OrderedCheck::check(const QString &path) const
{
    try {
        return m_check(path, m_stop);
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
            CheckResult result = check(demand.path);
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
        for (qsizetype k = 0; k < length; ++k)
            run[static_cast<size_t>(k)] = m_paths.at(first + k); // shares the text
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
            results[static_cast<size_t>(k)] = check(run[static_cast<size_t>(k)]);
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
        CheckResult result = check(path);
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

WorkerCount checkInOrder(const QStringList &paths, int jobs, const OrderedCheck::CheckFunction &check,
                         const std::function<void(qsizetype, CheckResult &&)> &report)
{
    const qsizetype count = paths.size();
    if (jobs <= 1 || count < 2) {
        const std::atomic<bool> never{false};
        for (qsizetype i = 0; i < count; ++i)
            report(i, check(paths.at(i), never));
        return {};
    }
    OrderedCheck ordered(paths, static_cast<int>(std::min<qsizetype>(jobs, count)), check);
    for (qsizetype i = 0; i < count; ++i)
        report(i, ordered.next(i, paths.at(i)));
    return {ordered.askedWorkers(), ordered.startedWorkers()};
}

} // namespace vardenix
