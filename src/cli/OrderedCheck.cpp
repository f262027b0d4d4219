/*
 * Checks a list of paths, on worker threads or one by one, and hands every verdict to the caller's
 * function on the calling thread in list order. Workers claim runs of positions under one mutex
 * and park verdicts in a ring of slots indexed by position modulo the window. The calling thread
 * drains the slots strictly in order. No position is claimed a window or more beyond the last one
 * reported, so no slot is refilled before its verdict is taken.
 */
#include "cli/OrderedCheck.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vardenix {

Verdict checkPath(const QString &path, bool named, const QString &stdinName)
{
    XmlDocument document;
    Verdict v;
    // "-" means standard input only for a path the user named.
    if (named && path == QLatin1String("-"))
        v.valid = document.loadStream(STDIN_FILENO, stdinName);
    else
        v.valid = document.load(path);
    if (!v.valid) {
        // Only a named path may be a folder to search; otherwise the parser's record is kept.
        if (named && document.isFolder())
            v.folder = true;
        else
            v.record = document.parseError();
    }
    return v;
}

void checkInOrder(const QStringList &paths, int jobs, bool named, const QString &stdinName,
                  const std::function<void(qsizetype, const Verdict &)> &report)
{
    const auto checkPathAt = [&](qsizetype i) { return checkPath(paths.at(i), named, stdinName); };
    const qsizetype count = paths.size();
    if (jobs <= 1 || count < 2) {
        for (qsizetype i = 0; i < count; ++i)
            report(i, checkPathAt(i));
        return;
    }
    // Workers take the paths in small runs, so that handing results over
    // costs one wake-up per run rather than one per file. They work at most a
    // window ahead of the file being reported, so the verdicts waiting in
    // memory stay few however long the list is.
    const qsizetype run = std::clamp<qsizetype>(count / (static_cast<qsizetype>(jobs) * 16), 1, 64);
    // For example, 10000 paths and 4 jobs give 10000/64 = 156, clamped to runs of 64, and a window
    // of max(256, 64*4*4) = 1024 slots.
    const qsizetype window = std::max<qsizetype>(256, run * jobs * 4);
    std::vector<Verdict> verdicts(static_cast<size_t>(std::min(window, count)));
    std::vector<char> finished(verdicts.size(), 0);
    std::mutex mutex;
    std::condition_variable ready; // a run is finished
    std::condition_variable room;  // the window moved on
    qsizetype next = 0;
    qsizetype reported = 0;
    const auto slot = [&](qsizetype i) { return static_cast<size_t>(i % window); };
    std::vector<std::thread> workers;
    const int threads = static_cast<int>(std::min<qsizetype>(jobs, count));
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (;;) {
                qsizetype first = 0;
                qsizetype last = 0;
                {
                    std::unique_lock lock(mutex);
                    // This is also true once the list is used up, so idle workers return.
                    room.wait(lock, [&] { return next >= count || next < reported + window; });
                    if (next >= count)
                        return;
                    first = next;
                    // A run stops at the window's edge, so it never overwrites a slot that has not
                    // been reported.
                    last = std::min({first + run, count, reported + window});
                    next = last;
                }
                std::vector<Verdict> done;
                done.reserve(static_cast<size_t>(last - first));
                for (qsizetype i = first; i < last; ++i)
                    done.push_back(checkPathAt(i));
                {
                    std::lock_guard lock(mutex);
                    for (qsizetype i = first; i < last; ++i) {
                        verdicts[slot(i)] = std::move(done[static_cast<size_t>(i - first)]);
                        finished[slot(i)] = 1;
                    }
                }
                ready.notify_one();
            }
        });
    }
    for (qsizetype i = 0; i < count; ++i) {
        Verdict v;
        {
            std::unique_lock lock(mutex);
            // Clearing the flag as the verdict is taken lets a later position reuse the slot.
            ready.wait(lock, [&] { return finished[slot(i)] != 0; });
            v = std::move(verdicts[slot(i)]);
            finished[slot(i)] = 0;
            reported = i + 1;
        }
        room.notify_all();
        // This is called outside the lock, so workers keep checking while the report is written.
        report(i, v);
    }
    for (std::thread &w : workers)
        w.join();
}

} // namespace vardenix
