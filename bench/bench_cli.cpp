// vardenix-check against the document check alone (in this process) and
// against xmllint, on the corpus of the check benchmark, in the same run.
#include "Corpus.h"
#include "Measure.h"

#include "check/DocumentCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <thread>
#include <vector>

using namespace vardenix;
using namespace vardenix::bench;

namespace {

// Each report format against --format json, with one job, best of three
// runs taken in turns.
void formatCosts(const QString &cli, const QString &dir)
{
    // json comes first because every other format is measured against best[0], the json time.
    const QStringList formats = {QStringLiteral("json"),   QStringLiteral("compiler"), QStringLiteral("records"),
                                 QStringLiteral("github"), QStringLiteral("sarif"),    QStringLiteral("junit"),
                                 QStringLiteral("checkstyle"), QStringLiteral("gitlab")};
    // One best time per format, in the order of `formats`; 1e300 makes the first round's time the
    // minimum.
    std::vector<double> best(static_cast<size_t>(formats.size()), 1e300);
    // Each round runs every format once before the next round begins, so the machine's drift over
    // the rounds touches all formats alike.
    for (int round = 0; round < 3; ++round) {
        for (qsizetype i = 0; i < formats.size(); ++i)
            best[size_t(i)] = std::min(best[size_t(i)], runQuiet(cli, {QStringLiteral("-q"), QStringLiteral("-j"),
                                                                       QStringLiteral("1"), QStringLiteral("-f"),
                                                                       formats[i], dir}));
    }
    for (qsizetype i = 0; i < formats.size(); ++i) {
        // The percentage is each format's best against json's best: 1.05 s against 1.00 s prints
        // +5.0 %, and json itself always prints +0.0 %.
        std::printf("--format %-10s -j 1:         %.3f s  (%+.1f %% against json; target <= +5 %%)\n",
                    qPrintable(formats[i]), best[size_t(i)], (best[size_t(i)] / best[0] - 1) * 100);
    }
}

// Lists of 100,000 and 1,000,000 paths of small files (1,000 files, each
// named many times): time per path and peak memory of the run.
void longLists(const QString &cli, const QString &root)
{
    // A thousand paths stand for every list, so the lists grow without the files on disk growing.
    QStringList files;
    for (int i = 0; i < 1000; ++i) {
        const QString path = root + QStringLiteral("/list/f%1.xml").arg(i, 4, 10, QLatin1Char('0'));
        // The folder must exist before the first file in it is opened.
        QDir().mkpath(root + QStringLiteral("/list"));
        QFile f(path);
        // Every tenth file (i % 10 == 0) leaves <b> unclosed, so 100 of the 1,000 are malformed. A
        // file that fails to open is still added to the list.
        if (f.open(QIODevice::WriteOnly))
            f.write(i % 10 == 0 ? "<a><b></a>" : "<a>ok</a>");
        files.append(path);
    }
    for (int count : {100000, 1000000}) {
        const QString list = root + QStringLiteral("/paths-%1.txt").arg(count);
        QFile f(list);
        if (!f.open(QIODevice::WriteOnly))
            return;
        qint64 bytes = 0;
        // Path i % 1000 makes each file appear count / 1000 times, 100 or 1,000; `bytes` adds up
        // what write returns, newlines included, for the MB figure.
        for (int i = 0; i < count; ++i)
            bytes += f.write(files.at(i % files.size()).toUtf8() + '\n');
        // Closing flushes the list to disk before the checker reads it.
        f.close();
        const Measured m = runMeasured(cli, {QStringLiteral("-q"), QStringLiteral("--files-from"), list});
        std::printf("--files-from, %7d paths (%5.1f MB of paths): %6.2f s, %.2f us a path, peak memory %.1f MB\n",
                    count, bytes / 1e6, m.seconds, m.seconds / count * 1e6, m.peakKb / 1024.0);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // A count that is not a number gives toInt's 0, which makes an empty corpus.
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 20000;
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QStringLiteral("/small");
    int malformed = 0;
    // Seed 1 with 1-8 KB sizes is the small corpus of the check benchmark, so both benchmarks
    // check the same files.
    const QStringList files = bench::writeCorpus(dir, count, 1024, 8192, 1, &malformed);
    std::printf("corpus: %d files of 1-8 KB, %d malformed\n", int(files.size()), malformed);

    const QString cli = QStringLiteral(VARDENIX_CHECK_EXE);
    // Each figure keeps its best over the rounds; 1e300 lets the first round set it.
    double check = 1e300, j1 = 1e300, j2 = 1e300, lint = 1e300, j1Threads = 1e300, j2Threads = 1e300;
    // The same run checking on threads of its own process, as it did before
    // it had checking processes.
    const QProcessEnvironment threads = environmentWith(QStringLiteral("VARDENIX_CHECK_PROCESSES"), QStringLiteral("0"));
    // Every variant runs once per round, in the same order, so no variant gets all the quiet
    // moments of the machine.
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (const QString &f : files) {
            XmlDocument document;
            // Only the time counts here; the verdict of load is ignored.
            document.load(f);
        }
        check = std::min(check, timer.nsecsElapsed() / 1e9);
        j1 = std::min(j1, runQuiet(cli, {QStringLiteral("-j"), QStringLiteral("1"), dir}));
        j2 = std::min(j2, runQuiet(cli, {QStringLiteral("-j"), QStringLiteral("2"), dir}));
        // The `threads` environment sets VARDENIX_CHECK_PROCESSES to 0 for the runs it is passed
        // to.
        j1Threads = std::min(j1Threads, runQuiet(cli, {QStringLiteral("-j"), QStringLiteral("1"), dir}, threads));
        j2Threads = std::min(j2Threads, runQuiet(cli, {QStringLiteral("-j"), QStringLiteral("2"), dir}, threads));
        lint = std::min(lint, runQuiet(QStringLiteral("xmllint"), QStringList{QStringLiteral("--noout")} + files));
    }
    std::printf("document check alone, in process: %.3f s\n", check);
    std::printf("vardenix-check -j 1 DIR:          %.3f s  (%.2f x the check alone; target <= 1.1)\n", j1, j1 / check);
    std::printf("vardenix-check -j 2 DIR:          %.3f s  (-j 1 / -j 2 = %.2f; target >= 1.7)\n", j2, j1 / j2);
    std::printf("the same checking on threads, no processes: -j 1 %.3f s, -j 2 %.3f s; with processes at %.2f and "
                "%.2f of it (target <= 1.05)\n",
                j1Threads, j2Threads, j1 / j1Threads, j2 / j2Threads);
    // Measured after the runs, so it shows what this machine allowed two threads while the figures
    // above were taken.
    std::printf("machine: two threads of plain arithmetic run %.2f x as fast as one\n", machineScaling());
    std::printf("xmllint --noout FILES:            %.3f s  (-j 1 at %.2f, -j 2 at %.2f of it)\n", lint, j1 / lint,
                j2 / lint);
    formatCosts(cli, dir);
    // The path lists go into the same temporary folder as the corpus and vanish with it.
    longLists(cli, tmp.path());
    return 0;
}
