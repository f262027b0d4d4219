#pragma once

#include "check/DocumentCheck.h"

#include <QHash>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vardenix {

// One file's check made on a worker thread: the document as it was loaded.
struct CheckedFile
{
    bool loaded = false;
    XmlDocument document;
    // Set when the check itself failed (out of memory): the caller reports
    // it as it would a failure of a check made on its own thread.
    QString failure;
};

// Checks the files of a list on worker threads, ahead of a caller who takes
// the results one position after another. The workers run at most a small
// window ahead of the position taken last, so only a few results wait in
// memory however long the list is.
//
// A result is handed out only for the path it was made for: when the caller
// asks for a position whose path is no longer the one the list held at the
// start, that path is checked on demand, before anything else.
class CheckAhead
{
public:
    using Ticket = qint64;

    // Checks `paths[0 .. count)` on `workers` threads (at least one). `wakeUp`
    // is called on a worker thread whenever the result the caller is waiting
    // for has become ready.
    CheckAhead(QStringList paths, qsizetype count, int workers, std::function<void()> wakeUp);
    // Stops the checks under way and waits for the workers to end.
    ~CheckAhead();
    CheckAhead(const CheckAhead &) = delete;
    CheckAhead &operator=(const CheckAhead &) = delete;

    // Asks for the result of position `index` (0-based) for `path`. Every
    // position before `index` is given up. The result is the one made ahead
    // when the position held `path` at the start, else a check of `path` now.
    Ticket request(qsizetype index, const QString &path);
    bool isReady(Ticket ticket) const;
    // Waits up to `ms` milliseconds for the result; true when it is ready.
    bool waitFor(Ticket ticket, int ms) const;
    // The result, once ready; it is handed out once.
    CheckedFile take(Ticket ticket);

    // Stops every check under way (each fails soon, between two chunks of
    // its file) and starts no more.
    void stop();

    // How many workers the machine's cores call for.
    static int workersForThisMachine();

private:
    enum class State { Free, Running, Done };
    struct Slot
    {
        qsizetype index = -1;
        State state = State::Free;
        CheckedFile result;
    };
    struct Demand
    {
        Ticket ticket;
        QString path;
    };

    void work();
    CheckedFile check(const QString &path) const;
    Slot &slotFor(qsizetype index) { return m_slots[static_cast<size_t>(index % m_window)]; }
    const Slot &slotFor(qsizetype index) const { return m_slots[static_cast<size_t>(index % m_window)]; }
    void giveUpBefore(qsizetype index);
    bool readyLocked(Ticket ticket) const;
    bool worthWaking(Ticket ticket) const;
    bool workersShouldWake() const;

    const QStringList m_paths;
    const qsizetype m_count;
    const qsizetype m_window;
    const std::function<void()> m_wakeUp;

    mutable std::mutex m_mutex;
    std::condition_variable m_work;          // something to check, or stop
    mutable std::condition_variable m_ready; // a result became ready
    std::vector<Slot> m_slots;
    qsizetype m_next = 0; // the next position to check ahead
    qsizetype m_base = 0; // positions before it are given up
    std::deque<Demand> m_demands;
    QHash<Ticket, CheckedFile> m_demandResults;
    Ticket m_nextDemand = -1; // on-demand tickets count down from -1
    Ticket m_awaited = 0;
    bool m_waiting = false;
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_workers;
};

} // namespace vardenix
