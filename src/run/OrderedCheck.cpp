#include "run/OrderedCheck.h"

#include <QThread>

#include <algorithm>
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
// The longest run of files a thread takes at once under the spread rule,
// and the longest run of one folder's files kept together.
constexpr qsizetype kLongestRun = 32;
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

OrderedCheck::OrderedCheck(QStringList paths, int workers, std::shared_ptr<Checker> checker,
                           std::function<void()> wakeUp)
    : m_paths(std::move(paths)),
      m_threadsAsked(std::max(workers, 1)),
      m_window(std::max(kMinimumWindow, kAheadPerWorker * m_threadsAsked)),
      m_checker(std::move(checker)),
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
            m_workers.emplace_back([this] { serveOnThread(); });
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
    m_checker->addRoot(folder);
}

QString OrderedCheck::supervisionProblem() const
{
    return m_checker->problem();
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

void OrderedCheck::serveOnThread()
{
    // Named so that top, ps and a debugger tell the workers apart.
    pthread_setname_np(pthread_self(), "check worker");
    // The run's own memory ran out (a limit on its address space): the run
    // stops, keeping every result handed over, and its caller says so; a
    // check that runs out of memory is a result of its own, made inside the
    // check. A checker that fails otherwise stops the run alike, with its
    // reason: nobody waits for ever for a result that will not come.
    try {
        m_checker->serve(*this);
    } catch (const std::bad_alloc &) {
        m_outOfMemory.store(true);
        stop();
    } catch (const std::exception &e) {
        {
            std::lock_guard lock(m_mutex);
            if (m_checkerFailure.isEmpty())
                m_checkerFailure = QString::fromLocal8Bit(e.what());
        }
        stop();
    }
}

QString OrderedCheck::checkerFailure() const
{
    std::lock_guard lock(m_mutex);
    return m_checkerFailure;
}

bool OrderedCheck::filesWaiting() const
{
    return !m_demands.empty() || (m_next < m_paths.size() && m_next < m_base + m_window);
}

bool OrderedCheck::waitForFiles(int ms)
{
    std::unique_lock lock(m_mutex);
    const auto ready = [this] { return m_stop.load() || filesWaiting(); };
    if (ms < 0)
        m_work.wait(lock, ready);
    else
        m_work.wait_for(lock, std::chrono::milliseconds(ms), ready);
    return !m_stop.load() && filesWaiting();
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
    if (m_awaited >= from && m_awaited < to && m_wakeUp && readyLocked(m_awaited)) {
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
        CheckResult result = m_checker->checkNow(path, PathOrigin::Named, m_stop);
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

// Whether two paths name files of one folder.
bool sameFolder(const QString &a, const QString &b)
{
    const qsizetype slash = a.lastIndexOf(QLatin1Char('/'));
    return slash == b.lastIndexOf(QLatin1Char('/')) && QStringView(a).left(slash) == QStringView(b).left(slash);
}

} // namespace

void OrderedCheck::take(std::vector<ClaimedFile> &files, qsizetype most, ClaimRule rule)
{
    std::lock_guard lock(m_mutex);
    const auto room = [&] { return most - static_cast<qsizetype>(files.size()); };
    while (!m_demands.empty() && room() > 0) {
        const Demand demand = m_demands.front();
        m_demands.pop_front();
        files.push_back({demand.ticket, demand.path, demand.origin});
    }
    const qsizetype end = std::min(m_paths.size(), m_base + m_window);
    if (m_next >= end || room() <= 0)
        return;
    qsizetype count = 0;
    if (rule == ClaimRule::Spread) {
        // A run of the positions ahead: short when few are left, so that
        // every thread gets some.
        count = std::min(std::clamp<qsizetype>((end - m_next) / (2 * m_threadsAsked), 1, kLongestRun), room());
    } else {
        // Of the positions open now, this thread's share at most, so that
        // every thread gets some however few there are.
        const qsizetype share = std::max<qsizetype>((end - m_next) / m_threadsAsked, 1);
        count = keepFolders(end, std::min(std::min(room(), share), end - m_next), room());
    }
    for (qsizetype i = m_next; i < m_next + count; ++i) {
        Slot &slot = slotFor(i);
        slot.index = i;
        slot.state = State::Running;
        slot.result = {};
        files.push_back({i, m_paths.at(i), originAt(i)});
    }
    m_next += count;
}

// The files of a folder mostly share a DTD or schema, which each checking
// process reads once for itself. A claim of `count` positions from the next
// one that would end inside a folder's files ends before them, unless they
// are all it holds; then it takes the folder's files to their end (up to a
// run, and `most`) where files of other folders follow for the other
// threads. Called with the lock held.
qsizetype OrderedCheck::keepFolders(qsizetype end, qsizetype count, qsizetype most) const
{
    qsizetype folderEnd = m_next + 1;
    while (folderEnd < end && folderEnd - m_next < kLongestRun && sameFolder(m_paths.at(m_next), m_paths.at(folderEnd)))
        ++folderEnd;
    if (folderEnd < end && !sameFolder(m_paths.at(m_next), m_paths.at(folderEnd)))
        count = std::max(count, std::min(folderEnd - m_next, most));
    // The cut is made where the list goes on, inside the window or past
    // its end: a folder the window's end falls in waits whole for the next
    // claim.
    if (m_next + count < m_paths.size()) {
        qsizetype cut = m_next + count;
        while (cut > m_next && sameFolder(m_paths.at(cut - 1), m_paths.at(cut)))
            --cut;
        if (cut > m_next)
            count = cut - m_next;
    }
    return count;
}

// A result made for `ticket`. Called with the lock held.
void OrderedCheck::deliverLocked(Ticket ticket, CheckResult &&result)
{
    if (ticket < 0) {
        m_demandResults.insert(ticket, std::move(result));
        return;
    }
    // A slot that went to a later position was given up meanwhile: the
    // result is then nobody's.
    Slot &slot = slotFor(ticket);
    if (slot.index != ticket)
        return;
    slot.result = std::move(result);
    slot.state = State::Done;
}

void OrderedCheck::deliver(DeliveredResults &results)
{
    if (results.empty())
        return;
    std::lock_guard lock(m_mutex);
    // Positions are handed over as one range, so that the caller is woken
    // once for a run of results, not once for each.
    Ticket first = 0;
    Ticket last = -1;
    for (auto &[ticket, result] : results) {
        deliverLocked(ticket, std::move(result));
        if (ticket < 0) {
            handedOver(ticket, ticket + 1);
        } else {
            first = last < first ? ticket : std::min(first, ticket);
            last = std::max(last, ticket);
        }
    }
    results.clear();
    if (last >= first)
        handedOver(first, last + 1);
}

} // namespace vardenix
