#pragma once

#include "check/CheckResult.h"
#include "check/DocumentCheck.h"
#include "run/Checker.h"

#include <QHash>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vardenix {

// Checks a list of files on worker threads, ahead of a caller who takes the
// results one position after another, in list order: the window's "Start
// Checking" and vardenix-check alike. The checks themselves are the
// checker's (in checking processes, or in this process); the order is this
// class's. The workers run at most a small window
// ahead of the position taken last, so only a few results wait in memory
// however long the list is. The list may grow while the check runs (a
// folder walk feeds it as it goes).
//
// A result is handed out only for the path it was made for: when the caller
// asks for a position whose path is not the one the list holds there, that
// path is checked on demand, before anything else.
class OrderedCheck final : private CheckQueue
{
public:
    using Ticket = CheckTicket;

    // Starts `workers` threads (at least one is asked for; as many as the
    // system allows are started, see startedWorkers()), each serving the
    // list through `checker`. `wakeUp` is called on a worker thread whenever
    // the result the caller waits for is ready.
    OrderedCheck(QStringList paths, int workers, std::shared_ptr<Checker> checker, std::function<void()> wakeUp = {});
    // Stops the checks under way and waits for the workers to end.
    ~OrderedCheck();
    OrderedCheck(const OrderedCheck &) = delete;
    OrderedCheck &operator=(const OrderedCheck &) = delete;

    // Appends to the list checked ahead; `origin` says whether the paths
    // were named or listed by a folder walk.
    void add(const QStringList &paths, PathOrigin origin = PathOrigin::Named);
    // A folder whose documents' hints may read below it, for the checker
    // (the caller's own validation is told by the caller).
    void addRoot(const QString &folder);
    // Why the checker checks otherwise than asked (the checking processes
    // could not be started); empty when it does not.
    QString supervisionProblem() const;
    // Whether the run stopped because this process ran out of memory
    // (the files not handed over by then have no result).
    bool ranOutOfMemory() const { return m_outOfMemory.load(); }
    // Why the run stopped because its checker failed (the files not handed
    // over by then have no result); empty when it did not.
    QString checkerFailure() const;
    // Threads that could be started; with none, every check runs on the
    // caller's thread when its result is asked for.
    int startedWorkers() const { return static_cast<int>(m_workers.size()); }
    int askedWorkers() const { return m_threadsAsked; }

    // Asks for the result of position `index` (0-based) for `path`. Every
    // position before `index` is given up. The result is the one made ahead
    // when the list holds `path` at `index`, else a check of `path` now.
    Ticket request(qsizetype index, const QString &path);
    bool isReady(Ticket ticket) const;
    // Waits up to `ms` milliseconds (for ever when negative) for the result;
    // true when it is ready.
    bool waitFor(Ticket ticket, int ms) const;
    // The result, once ready; it is handed out once.
    CheckResult take(Ticket ticket);
    // The result of position `index` for `path` when it is ready now (one
    // turn of the lock); nothing otherwise, and nothing is asked for.
    std::optional<CheckResult> takeIfReady(qsizetype index, const QString &path);
    // request(), waitFor() without end and take() in one.
    CheckResult next(qsizetype index, const QString &path);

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
        CheckResult result;
    };
    struct Demand
    {
        Ticket ticket;
        QString path;
        PathOrigin origin = PathOrigin::Named;
    };

    // What the checker's threads see (CheckQueue).
    const std::atomic<bool> &stopFlag() const override { return m_stop; }
    bool waitForFiles(int ms) override;
    void take(std::vector<ClaimedFile> &files, qsizetype most, ClaimRule rule) override;
    void deliver(DeliveredResults &results) override;

    void serveOnThread();
    bool filesWaiting() const;
    qsizetype keepFolders(qsizetype end, qsizetype count, qsizetype most) const;
    void deliverLocked(Ticket ticket, CheckResult &&result);
    Slot &slotFor(qsizetype index) { return m_slots[static_cast<size_t>(index % m_window)]; }
    const Slot &slotFor(qsizetype index) const { return m_slots[static_cast<size_t>(index % m_window)]; }
    void giveUpBefore(qsizetype index);
    PathOrigin originAt(qsizetype index) const
    {
        return m_origins.empty() ? PathOrigin::Named : m_origins[static_cast<size_t>(index)];
    }
    void handedOver(Ticket from, Ticket to);
    CheckResult takeLocked(Ticket ticket, std::unique_lock<std::mutex> &lock);
    bool readyLocked(Ticket ticket) const;
    bool worthWaking(Ticket ticket) const;
    bool workersShouldWake() const;

    QStringList m_paths;
    std::vector<PathOrigin> m_origins; // of m_paths, where any is not Named
    const qsizetype m_threadsAsked;
    const qsizetype m_window;
    const std::shared_ptr<Checker> m_checker;
    const std::function<void()> m_wakeUp;

    mutable std::mutex m_mutex;
    std::condition_variable m_work;          // something to check, or stop
    mutable std::condition_variable m_ready; // a result became ready
    std::vector<Slot> m_slots;
    qsizetype m_next = 0; // the next position to check ahead
    qsizetype m_base = 0; // positions before it are given up
    std::deque<Demand> m_demands;
    QHash<Ticket, CheckResult> m_demandResults;
    Ticket m_nextDemand = -1; // on-demand tickets count down from -1
    Ticket m_awaited = 0;
    bool m_waiting = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_outOfMemory{false};
    QString m_checkerFailure;
    std::vector<std::thread> m_workers;
};

} // namespace vardenix
