// How close vardenix-check comes to the floor on small and medium files:
// against reading every file (open, fstat, read, close) and against a
// one-process expat checker, both in this process, in the same rounds; and
// how -j 2 compares with two -j 1 processes that share nothing.
//
//   bench_floor [EARLIER_VARDENIX_CHECK]
//
// With an earlier build's vardenix-check named, it runs in the same rounds
// (before and after, taken in turns), so that the machine's drift touches
// both alike. Prints medians with their range.
#include "Corpus.h"
#include "Measure.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace vardenix::bench;

namespace {

// One chunk size for the floor and for expat, so both read each file with the same calls.
constexpr size_t kChunk = 256 * 1024;

// The I/O floor: each file opened, stat'ed, read whole and closed.
double readAll(const std::vector<QByteArray> &files)
{
    // Allocated once, on the first call, and reused by every later round, so the allocation stays
    // out of the timed loops after the first.
    static std::unique_ptr<char[]> buffer(new char[kChunk]);
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray &name : files) {
        // A file that fails to open is simply left out of the floor; expatCheck counts such a file
        // as malformed.
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        // fstat is kept only so the floor makes the same system calls a checker would make; its
        // result is not used.
        if (::fstat(fd, &st) == 0) {
            // Reads until read returns 0 at the end of the file or -1 on an error; the data is
            // thrown away.
            while (::read(fd, buffer.get(), kChunk) > 0) {
            }
        }
        ::close(fd);
    }
    return timer.nsecsElapsed() / 1e9;
}

// A plain well-formedness checker on expat: one parser a file, namespaces
// on, the file read in chunks as the floor reads it. Returns the time and
// counts the files expat calls malformed.
double expatCheck(const std::vector<QByteArray> &files, int *malformed)
{
    static std::unique_ptr<char[]> buffer(new char[kChunk]);
    int bad = 0;
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray &name : files) {
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            ++bad;
            continue;
        }
        struct stat st;
        ::fstat(fd, &st);
        // Passing a separator turns on namespace processing; a null encoding leaves it to the
        // document's declaration.
        XML_Parser parser = XML_ParserCreateNS(nullptr, '\n');
        bool ok = true;
        for (;;) {
            const ssize_t got = ::read(fd, buffer.get(), kChunk);
            if (got < 0) {
                ok = false;
                break;
            }
            // The last call, with got == 0, passes isFinal, so expat reports what is still open at
            // the end: a file cut short fails here and not earlier.
            if (XML_Parse(parser, buffer.get(), int(got), got == 0) != XML_STATUS_OK) {
                ok = false;
                break;
            }
            // Stops after the final call, which has already been made with an empty buffer.
            if (got == 0)
                break;
        }
        bad += ok ? 0 : 1;
        XML_ParserFree(parser);
        ::close(fd);
    }
    // Only the count of the last call survives; each round overwrites it with its own.
    if (malformed)
        *malformed = bad;
    return timer.nsecsElapsed() / 1e9;
}

// One value per round, in round order, which ratios relies on to pair the rounds of two series.
struct Series
{
    std::vector<double> values;
    double median() const
    {
        // Sorts a copy so that `values` keeps its round order for ratios.
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        // Index size / 2 takes the middle of an odd count (7 values give index 3) and the upper
        // middle of an even one; an empty series gives 0.
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double low() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
    double high() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

// Ratios a/b taken per round, so that a round's drift touches both alike.
Series ratios(const Series &a, const Series &b)
{
    Series r;
    // Pairs the values by round index; the shorter series sets how many ratios there are, and an
    // empty one gives no ratios.
    for (size_t i = 0; i < std::min(a.values.size(), b.values.size()); ++i)
        r.values.push_back(a.values[i] / b.values[i]);
    return r;
}

void printRatio(const char *what, const Series &r, const char *target)
{
    // An empty target prints neither "; target " nor a figure.
    std::printf("  %-44s %.2f (%.2f-%.2f)%s%s\n", what, r.median(), r.low(), r.high(), target[0] ? "; target " : "",
                target);
}

void printTime(const char *what, const Series &s, int files)
{
    // The time per file is taken from the median: 0.5 s over 20,000 files prints 25.0 us.
    std::printf("  %-44s %.3f s (%.3f-%.3f), %.1f us a file\n", what, s.median(), s.low(), s.high(),
                s.median() / files * 1e6);
}

// `after` is this build's checker; `before` may be empty. `small` adds the folder walk, -j 2 and
// two-halves figures, and the floor ratio.
void corpusRound(const char *title, const QString &dir, const QStringList &paths, const QString &after,
                 const QString &before, int rounds, bool small)
{
    std::vector<QByteArray> files;
    // encodeName gives the bytes of the local file name encoding that ::open expects.
    for (const QString &p : paths)
        files.push_back(QFile::encodeName(p));
    int expatBad = 0;
    Series floor, expat, j1, j2, old1, old2, j1walk, old1walk, halves;
    // The lists sit beside the corpus folder, named after it.
    const QString list = dir + QStringLiteral(".list");
    const QString firstHalf = dir + QStringLiteral(".1.list");
    const QString secondHalf = dir + QStringLiteral(".2.list");
    {
        QFile f(list);
        QFile one(firstHalf);
        QFile two(secondHalf);
        // If any of the three files fails to open, none of the lists is written and the runs that
        // read them get empty or missing lists.
        if (f.open(QIODevice::WriteOnly) && one.open(QIODevice::WriteOnly) && two.open(QIODevice::WriteOnly)) {
            for (size_t i = 0; i < files.size(); ++i) {
                f.write(files[i] + '\n');
                (i < files.size() / 2 ? one : two).write(files[i] + '\n');
            }
        }
    }
    // Two processes of -j 1 at once, each over half the list: what two cores
    // give when nothing at all is shared, the ceiling for -j 2.
    const auto twoProcesses = [&](const QString &exe) {
        // Both processes start before either is waited on, so they run at once, and the time lasts
        // until the later of the two ends.
        QProcess a;
        QProcess b;
        for (QProcess *process : {&a, &b}) {
            process->setStandardOutputFile(QProcess::nullDevice());
            process->setStandardErrorFile(QProcess::nullDevice());
        }
        QElapsedTimer timer;
        timer.start();
        a.start(exe, {QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("1"), QStringLiteral("--files-from"), firstHalf});
        b.start(exe, {QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("1"), QStringLiteral("--files-from"), secondHalf});
        a.waitForFinished(-1);
        b.waitForFinished(-1);
        return timer.nsecsElapsed() / 1e9;
    };
    // With `walk` the checker gets the folder and walks it itself; without it, it reads the paths
    // from the list, so no walk is timed.
    const auto one = [&](const QString &exe, Series &series, const char *jobs, bool walk) {
        series.values.push_back(runQuiet(exe, walk ? QStringList{QStringLiteral("-q"), QStringLiteral("-j"),
                                                                 QString::fromLatin1(jobs), dir}
                                                   : QStringList{QStringLiteral("-q"), QStringLiteral("-j"),
                                                                 QString::fromLatin1(jobs),
                                                                 QStringLiteral("--files-from"), list}));
    };
    // Each round adds one value to every series it measures, in a fixed order, so the same index
    // of two series is the same round.
    for (int round = 0; round < rounds; ++round) {
        floor.values.push_back(readAll(files));
        expat.values.push_back(expatCheck(files, &expatBad));
        one(after, j1, "1", false);
        if (!before.isEmpty())
            one(before, old1, "1", false);
        if (small) {
            one(after, j1walk, "1", true);
            one(after, j2, "2", true);
            halves.values.push_back(twoProcesses(after));
            if (!before.isEmpty()) {
                one(before, old1walk, "1", true);
                one(before, old2, "2", true);
            }
        }
    }
    std::printf("%s: %d files (expat calls %d malformed), median of %d rounds (range)\n", title, int(files.size()),
                expatBad, rounds);
    printTime("reading every file (the I/O floor)", floor, int(files.size()));
    printTime("expat, one parser a file, namespaces on", expat, int(files.size()));
    printTime("vardenix-check -j 1 --files-from", j1, int(files.size()));
    if (!before.isEmpty())
        printTime("earlier vardenix-check -j 1 --files-from", old1, int(files.size()));
    if (small) {
        // The floor ratio is printed for small files only.
        printRatio("-j 1 against the floor", ratios(j1, floor), "<= 3.0");
        if (!before.isEmpty())
            printRatio("earlier -j 1 against the floor", ratios(old1, floor), "");
    }
    printRatio("-j 1 against expat", ratios(j1, expat), small ? "<= 0.5" : "<= 0.55");
    if (!before.isEmpty())
        printRatio("earlier -j 1 against expat", ratios(old1, expat), "");
    if (small) {
        printTime("vardenix-check -j 2 DIR (walk included)", j2, int(files.size()));
        // Both sides of this ratio walk the folder, so the walk costs the same on each side.
        printRatio("-j 1 DIR / -j 2 DIR", ratios(j1walk, j2), ">= 1.9");
        printTime("two -j 1 processes at once, half each", halves, int(files.size()));
        // Compares -j 1 over the list with two processes that share nothing, which bounds what any
        // -j 2 can reach on this machine.
        printRatio("-j 1 / the two halves (this machine's ceiling)", ratios(j1, halves), "");
        if (!before.isEmpty()) {
            printTime("earlier vardenix-check -j 2 DIR", old2, int(files.size()));
            printRatio("earlier -j 1 DIR / -j 2 DIR", ratios(old1walk, old2), "");
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // With no argument, `before` is empty and every figure of an earlier build is skipped.
    const QString before = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const QString after = QStringLiteral(VARDENIX_CHECK_EXE);
    QTemporaryDir tmp;
    const QString small = tmp.path() + QStringLiteral("/small");
    const QString medium = tmp.path() + QStringLiteral("/medium");
    // Seeds 1 and 2, with these sizes, are the small and large corpora of the check benchmark.
    const QStringList smallFiles = writeCorpus(small, 20000, 1024, 8192, 1);
    const QStringList mediumFiles = writeCorpus(medium, 200, 900 * 1024, 1100 * 1024, 2);
    std::printf("machine: two threads of plain arithmetic run %.2f x as fast as one\n", machineScaling());
    // Seven rounds for the 20,000 small files and five for the 200 medium ones, which skip the
    // walk and -j 2 figures.
    corpusRound("small files of 1-8 KB", small, smallFiles, after, before, 7, true);
    corpusRound("files of about 1 MB", medium, mediumFiles, after, before, 5, false);
    return 0;
}
