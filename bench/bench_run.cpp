// "Start Checking" through the real window: with its worker threads against
// the same run checking one file at a time, against vardenix-check -j 2, on
// one very large file (how long the window goes without handling an event),
// and on queues of 100,000 and 1,000,000 files (is the cost per file flat?).
//
//   bench_run [--quick]          all figures (--quick: a tenth of the files, no 1 GB file)
//   bench_run --big FILE         one run over FILE (used in a child process)
//   bench_run --close FILE       closes the window one second into a run over FILE
//   bench_run --queue DIR        scans DIR through the window, then runs
//   bench_run --slope            the window's cost per file against vardenix-check -j 2's, as the slope
//                                between 20,000 and 200,000 queued files (the fixed costs drop out)
#include "Corpus.h"

#include "app/Form1.h"
#include "run/WorkerProcess.h"
#include "run/CheckWorker.h"
#include "lists/ListView.h"
#include "ScriptedPlatform.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace vardenix;

namespace {

long peakKb()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Window
{
    // `processes`: the workers hand the files to checking processes (else
    // they check them on their own threads).
    explicit Window(const QString &folder, int workers, bool processes = true)
    {
        Form1::Options options;
        options.appFolder = folder;
        options.checkWorkers = workers;
        options.checkingProgram = QByteArrayLiteral(VARDENIX_CHECK_EXE);
        // The window's switch for diagnosis: its workers check on threads.
        options.checkProcesses = processes;
        form = std::make_unique<Form1>(platform, options);
        form->show();
        QApplication::processEvents();
    }
    void queue(const QStringList &paths)
    {
        form->ListView1->clear();
        for (const QString &p : paths)
            form->ListView1->append(p);
        form->ListView1->listModel()->flush();
        QApplication::processEvents();
    }
    // One click on "Start Checking"; its time in seconds.
    double run()
    {
        platform.expectMessageBox(MsgBox::Ok);
        QElapsedTimer timer;
        timer.start();
        form->PushButton4->click();
        return timer.nsecsElapsed() / 1e9;
    }
    test::ScriptedPlatform platform;
    std::unique_ptr<Form1> form;
};

// The same queue run by the window checking one file at a time and by the
// window with its workers, alternating, best of `rounds` each.
void compareRuns(const QString &folder, const QStringList &paths, int rounds, const char *label, double *parallelOut)
{
    Window serial(folder, 0);
    Window parallel(folder, -1);
    Window threads(folder, -1, false);
    serial.queue(paths);
    parallel.queue(paths);
    threads.queue(paths);
    double one = 1e300;
    double many = 1e300;
    double onThreads = 1e300;
    for (int r = 0; r < rounds; ++r) {
        one = std::min(one, serial.run());
        many = std::min(many, parallel.run());
        onThreads = std::min(onThreads, threads.run());
    }
    const auto texts = [](const ListView *list) { return list->listModel()->snapshot().texts; };
    const bool same = texts(serial.form->ListView2) == texts(parallel.form->ListView2)
                      && texts(serial.form->ListView3) == texts(parallel.form->ListView3);
    std::printf("%s: one at a time %.3f s, with workers %.3f s: %.2f times as fast (target >= 1.6); "
                "%.1f us per file; same lists: %s\n",
                label, one, many, one / many, many / paths.size() * 1e6, same ? "yes" : "NO");
    std::printf("   workers checking on their own threads, no processes: %.3f s; with processes at %.2f of it "
                "(target <= 1.0)\n",
                onThreads, many / onThreads);
    if (parallelOut)
        *parallelOut = many;
}

double runCheckCommand(const QString &listFile, const char *jobs = "2")
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral(VARDENIX_CHECK_EXE),
                  {QStringLiteral("-j"), QString::fromLatin1(jobs), QStringLiteral("--files-from"), listFile});
    process.waitForFinished(-1);
    return timer.nsecsElapsed() / 1e9;
}

// Child: one run over a large file, with a 1 ms timer standing for the
// window's events; prints the longest time between two of them.
int bigFileRun(const QString &file)
{
    QTemporaryDir tmp;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tmp.path() + QStringLiteral("/config"));
    Window window(tmp.path(), -1);
    window.queue({file});
    const long before = peakKb();
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    int ticks = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (window.form->isValidating()) {
            longest = std::max(longest, now - last);
            ++ticks;
        }
        last = now;
    });
    tick.start();
    last = clock.nsecsElapsed();
    const double seconds = window.run();
    std::printf("   run %.2f s, %d timer events handled during it, longest gap %.1f ms (target <= 100); "
                "peak memory %.1f MB (%.1f MB before the run; target < 64); %s\n",
                seconds, ticks, longest / 1e6, peakKb() / 1024.0, before / 1024.0,
                window.form->ListView2->count() == 1 ? "valid" : "NOT VALID");
    return 0;
}

// Child: closes the window one second into the run; how long until the run ended.
int closeDuringRun(const QString &file)
{
    QTemporaryDir tmp;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tmp.path() + QStringLiteral("/config"));
    Window window(tmp.path(), -1);
    window.queue({file});
    QElapsedTimer sinceClose;
    QTimer::singleShot(1000, window.form.get(), [&] {
        sinceClose.start();
        window.form->close();
    });
    window.form->PushButton4->click();
    std::printf("   closed one second into the run: the run ended %.1f ms after the close\n",
                sinceClose.isValid() ? sinceClose.nsecsElapsed() / 1e6 : -1.0);
    return 0;
}

// Child: the folder scan and the run over every file below `dir`.
int queueRun(const QString &dir)
{
    QTemporaryDir tmp;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tmp.path() + QStringLiteral("/config"));
    Window window(tmp.path(), -1);
    const long before = peakKb();
    window.platform.expectInputBox(QStringLiteral("xml")).expectChooseFolder(dir);
    QElapsedTimer timer;
    timer.start();
    window.form->PushButton3->click();
    const double scan = timer.nsecsElapsed() / 1e9;
    const int queued = window.form->ListView1->count();
    const double run = window.run();
    const long after = peakKb();
    std::printf("   %d files: scan %.2f s, run %.2f s, %.2f us per file in all; peak memory %.0f MB, "
                "%.0f bytes per queued file\n",
                queued, scan, run, (scan + run) / queued * 1e6, after / 1024.0,
                (after - before) * 1024.0 / std::max(queued, 1));
    std::fflush(stdout);
    return 0;
}

int child(const QString &mode, const QString &argument)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QCoreApplication::applicationFilePath(), {mode, argument});
    process.waitForFinished(-1);
    return process.exitCode();
}

// A folder of `count` hard links to a few small files (a file system allows
// some tens of thousands of links to one file).
bool makeLinks(const QString &dir, int count)
{
    constexpr int kTargets = 32;
    QDir().mkpath(dir);
    QList<QByteArray> targets;
    for (int t = 0; t < kTargets; ++t) {
        const QString name = dir + QStringLiteral("/../one-%1.xml").arg(t);
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly)
            || file.write("<?xml version=\"1.0\"?>\n<a><b c=\"d\">text</b></a>\n") < 0)
            return false;
        targets << QFile::encodeName(name);
    }
    for (int i = 0; i < count; ++i) {
        const QByteArray &target = targets[i % kTargets];
        const QByteArray link = QFile::encodeName(dir + QStringLiteral("/%1.xml").arg(i, 7, 10, QLatin1Char('0')));
        if (::link(target.constData(), link.constData()) != 0)
            return false;
    }
    return true;
}

// The cost per file of "Start Checking" with its workers against
// vardenix-check -j 2 on the same paths: the slope of each between 20,000 and
// 200,000 files, best of two runs at each count.
int slopeRun()
{
    QTemporaryDir tmp;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tmp.path() + QStringLiteral("/config"));
    constexpr int kLarge = 200000;
    constexpr int kSmall = 20000;
    const QString dir = tmp.path() + QStringLiteral("/links");
    if (!makeLinks(dir, kLarge)) {
        std::printf("%d links could not be made\n", kLarge);
        return 1;
    }
    QStringList all;
    all.reserve(kLarge);
    for (int i = 0; i < kLarge; ++i)
        all.append(dir + QStringLiteral("/%1.xml").arg(i, 7, 10, QLatin1Char('0')));
    double window[2] = {1e300, 1e300};
    double command[2] = {1e300, 1e300};
    const int counts[2] = {kSmall, kLarge};
    for (int c = 0; c < 2; ++c) {
        const QStringList paths = all.mid(0, counts[c]);
        const QString listFile = tmp.path() + QStringLiteral("/list-%1").arg(counts[c]);
        QFile list(listFile);
        if (list.open(QIODevice::WriteOnly))
            list.write(QFile::encodeName(paths.join(QLatin1Char('\n'))) + '\n');
        list.close();
        Window w(tmp.path(), -1);
        w.queue(paths);
        for (int r = 0; r < 2; ++r) {
            window[c] = std::min(window[c], w.run());
            command[c] = std::min(command[c], runCheckCommand(listFile));
        }
        std::printf("%7d files: the window %.2f s, vardenix-check -j 2 %.2f s\n", counts[c], window[c], command[c]);
        std::fflush(stdout);
    }
    const double windowSlope = (window[1] - window[0]) / (kLarge - kSmall);
    const double commandSlope = (command[1] - command[0]) / (kLarge - kSmall);
    std::printf("per file: the window %.1f us, vardenix-check -j 2 %.1f us: %.2f of it (target <= 1.1)\n",
                windowSlope * 1e6, commandSlope * 1e6, windowSlope / commandSlope);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // As the window program does: its checking processes are forked from a
    // copy of it taken before it has threads.
    vardenix::startWorkerLauncher([](pid_t parent) { return vardenix::runCheckWorker(parent); });
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() == 2 && args[0] == QLatin1String("--big"))
        return bigFileRun(args[1]);
    if (args.size() == 2 && args[0] == QLatin1String("--close"))
        return closeDuringRun(args[1]);
    if (args.size() == 2 && args[0] == QLatin1String("--queue"))
        return queueRun(args[1]);
    if (args.size() == 1 && args[0] == QLatin1String("--slope"))
        return slopeRun();
    const bool quick = args.contains(QLatin1String("--quick"));

    QTemporaryDir tmp;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tmp.path() + QStringLiteral("/config"));

    // 1. Small files, and vardenix-check on the same files.
    const int smallCount = quick ? 2000 : 20000;
    const QStringList small = bench::writeCorpus(tmp.path() + QStringLiteral("/small"), smallCount, 1024, 8192, 1);
    double parallelSmall = 0;
    compareRuns(tmp.path(), small, 3, "1. small files (1-8 KB)", &parallelSmall);
    const QString listFile = tmp.path() + QStringLiteral("/small.list");
    {
        QFile list(listFile);
        if (list.open(QIODevice::WriteOnly))
            list.write(QFile::encodeName(small.join(QLatin1Char('\n'))) + '\n');
    }
    double command = 1e300;
    double single = 1e300;
    for (int r = 0; r < 3; ++r) {
        command = std::min(command, runCheckCommand(listFile));
        single = std::min(single, runCheckCommand(listFile, "1"));
    }
    std::printf("   vardenix-check -j 2 on the same files: %.3f s, %.1f us per file; the window takes %.1f us "
                "more per file (target <= 10)\n",
                command, command / small.size() * 1e6, (parallelSmall - command) / small.size() * 1e6);
    std::printf("   vardenix-check -j 1 on the same files: %.3f s; the window with workers at %.2f of it "
                "(target <= 0.65)\n",
                single, parallelSmall / single);

    // 2. Files of about 1 MB.
    const int largeCount = quick ? 20 : 200;
    const QStringList large =
        bench::writeCorpus(tmp.path() + QStringLiteral("/large"), largeCount, 900 * 1024, 1100 * 1024, 2);
    compareRuns(tmp.path(), large, 3, "2. files of about 1 MB", nullptr);

    // 3. One 1 GB file.
    const QString big = tmp.path() + QStringLiteral("/big.xml");
    if (quick || QStorageInfo(tmp.path()).bytesAvailable() < (3LL << 30)) {
        std::printf("3. one 1 GB file: skipped (%s)\n", quick ? "--quick" : "not enough disk");
    } else {
        QRandomGenerator rng(3);
        QByteArray body = bench::makeDocument(rng, 1 << 20);
        const qsizetype bodyStart = body.indexOf("  <item");
        const QByteArray head = body.left(bodyStart);
        body = body.mid(bodyStart);
        body.chop(int(sizeof("</catalog>\n") - 1));
        QFile file(big);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(head);
            for (qint64 written = 0; written < (1LL << 30); written += body.size())
                file.write(body);
            file.write("</catalog>\n");
            file.close();
        }
        std::printf("3. one file of %.2f GB:\n", QFileInfo(big).size() / double(1 << 30));
        std::fflush(stdout);
        child(QStringLiteral("--big"), big);
        child(QStringLiteral("--close"), big);
        QFile::remove(big);
    }

    // 4. Long queues: the scan and the run, cost per file at 100,000 and 1,000,000.
    {
        std::printf("4. long queues (hard links to a few small files):\n");
        std::fflush(stdout);
        for (int count : {quick ? 10000 : 100000, quick ? 100000 : 1000000}) {
            const QString dir = tmp.path() + QStringLiteral("/queues/q%1").arg(count);
            if (!makeLinks(dir, count)) {
                std::printf("   %d links could not be made\n", count);
                continue;
            }
            child(QStringLiteral("--queue"), dir);
            QDir(dir).removeRecursively();
        }
    }
    return 0;
}
