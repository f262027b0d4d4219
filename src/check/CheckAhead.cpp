#include "check/CheckAhead.h"

#include <QThread>

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>

namespace vardenix {

namespace {
// Results kept ready ahead of the caller, per worker. A result is a verdict
// and at most one short error record, so even a long window is small; it
// only has to be long enough that no worker ever waits for the caller.
constexpr qsizetype kAheadPerWorker = 32;
constexpr qsizetype kMinimumWindow = 64;
// A caller who is faster than the workers waits for a few results at once:
// waking it for every file would cost more than checking a small one.
constexpr qsizetype kWakeBatch = 8;
} // namespace

CheckAhead::CheckAhead(QStringList paths, qsizetype count, int workers, std::function<void()> wakeUp)
    : m_paths(std::move(paths)),
      m_count(std::clamp<qsizetype>(count, 0, m_paths.size())),
      m_window(std::max(kMinimumWindow, kAheadPerWorker * std::max(workers, 1))),
      m_wakeUp(std::move(wakeUp)),
      m_slots(static_cast<size_t>(m_window))
{
    const int threads = std::max(workers, 1);
    m_workers.reserve(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t)
        m_workers.emplace_back([this] { work(); });
}

CheckAhead::~CheckAhead()
{
    stop();
    for (std::thread &worker : m_workers)
        worker.join();
}

int CheckAhead::workersForThisMachine()
{
    return std::max(QThread::idealThreadCount(), 1);
}

void CheckAhead::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop.store(true);
    }
    m_work.notify_all();
    m_ready.notify_all();
}

CheckedFile CheckAhead::check(const QString &path) const
{
    CheckedFile file;
    file.document.setStopFlag(&m_stop);
    try {
        file.loaded = file.document.load(path);
    } catch (const std::bad_alloc &) {
        file.failure = QStringLiteral("Out of memory");
    } catch (const std::exception &e) {
        file.failure = QString::fromLocal8Bit(e.what());
    }
    file.document.setStopFlag(nullptr);
    return file;
}

void CheckAhead::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] {
            return m_stop.load() || !m_demands.empty() || (m_next < m_count && m_next < m_base + m_window);
        });
        if (m_stop.load())
            return;

        Ticket done = 0;
        if (!m_demands.empty()) {
            const Demand demand = m_demands.front();
            m_demands.pop_front();
            lock.unlock();
            CheckedFile result = check(demand.path);
            lock.lock();
            m_demandResults.insert(demand.ticket, std::move(result));
            done = demand.ticket;
        } else {
            const qsizetype index = m_next++;
            Slot &slot = slotFor(index);
            slot.index = index;
            slot.state = State::Running;
            slot.result = {};
            const QString path = m_paths.at(index);
            lock.unlock();
            CheckedFile result = check(path);
            lock.lock();
            // The slot went to a later position when this one was given up
            // meanwhile; the result is then nobody's.
            if (slot.index != index)
                continue;
            slot.result = std::move(result);
            slot.state = State::Done;
            done = index;
        }
        if (!m_waiting)
            continue;
        const bool inBatch = done == m_awaited || (m_awaited >= 0 && done > m_awaited && done < m_awaited + kWakeBatch);
        if (inBatch && worthWaking(m_awaited))
            m_ready.notify_all();
        if (done == m_awaited && m_wakeUp) {
            lock.unlock();
            m_wakeUp();
            lock.lock();
        }
    }
}

void CheckAhead::giveUpBefore(qsizetype index)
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
        m_next = std::max(m_next, std::min(m_base, m_count));
    }
}

CheckAhead::Ticket CheckAhead::request(qsizetype index, const QString &path)
{
    std::unique_lock lock(m_mutex);
    giveUpBefore(index);
    Ticket ticket = 0;
    if (index >= 0 && index < m_count && m_paths.at(index) == path) {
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

bool CheckAhead::readyLocked(Ticket ticket) const
{
    if (ticket < 0)
        return m_demandResults.contains(ticket);
    const Slot &slot = slotFor(ticket);
    return slot.index == ticket && slot.state == State::Done;
}

// Workers that found the window full sleep until half of it is free again,
// so that waking them costs once per run of files, not once per file.
bool CheckAhead::workersShouldWake() const
{
    return !m_demands.empty() || (m_next < m_count && m_next + m_window / 2 <= m_base + m_window);
}

bool CheckAhead::worthWaking(Ticket ticket) const
{
    if (!readyLocked(ticket))
        return false;
    if (ticket < 0)
        return true;
    const qsizetype end = std::min(ticket + kWakeBatch, m_count);
    for (qsizetype i = ticket + 1; i < end; ++i) {
        if (!readyLocked(i))
            return false;
    }
    return true;
}

bool CheckAhead::isReady(Ticket ticket) const
{
    std::lock_guard lock(m_mutex);
    return readyLocked(ticket);
}

bool CheckAhead::waitFor(Ticket ticket, int ms) const
{
    std::unique_lock lock(m_mutex);
    if (readyLocked(ticket))
        return true;
    m_ready.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_stop.load() || worthWaking(ticket); });
    return readyLocked(ticket);
}

CheckedFile CheckAhead::take(Ticket ticket)
{
    std::unique_lock lock(m_mutex);
    m_waiting = false;
    CheckedFile result;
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

} // namespace vardenix
