#include "cli/OrderedCheck.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vardenix {

Verdict checkPath(const QString &path, bool named, const QString &stdinName)
{
    XmlDocument document;
    Verdict v;
    if (named && path == QLatin1String("-"))
        v.valid = document.loadStream(STDIN_FILENO, stdinName);
    else
        v.valid = document.load(path);
    if (!v.valid) {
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
    // costs one wake-up per run rather than one per file.
    const qsizetype run = std::clamp<qsizetype>(count / (static_cast<qsizetype>(jobs) * 16), 1, 64);
    std::vector<Verdict> verdicts(static_cast<size_t>(count));
    std::vector<char> finished(static_cast<size_t>(count), 0);
    std::mutex mutex;
    std::condition_variable ready;
    std::atomic<qsizetype> next{0};
    std::vector<std::thread> workers;
    const int threads = static_cast<int>(std::min<qsizetype>(jobs, count));
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (;;) {
                const qsizetype first = next.fetch_add(run);
                if (first >= count)
                    return;
                const qsizetype last = std::min(first + run, count);
                for (qsizetype i = first; i < last; ++i)
                    verdicts[static_cast<size_t>(i)] = checkPathAt(i);
                {
                    std::lock_guard lock(mutex);
                    for (qsizetype i = first; i < last; ++i)
                        finished[static_cast<size_t>(i)] = 1;
                }
                ready.notify_one();
            }
        });
    }
    for (qsizetype i = 0; i < count; ++i) {
        {
            std::unique_lock lock(mutex);
            ready.wait(lock, [&] { return finished[static_cast<size_t>(i)] != 0; });
        }
        report(i, verdicts[static_cast<size_t>(i)]);
        verdicts[static_cast<size_t>(i)] = Verdict{};
    }
    for (std::thread &w : workers)
        w.join();
}

} // namespace vardenix
