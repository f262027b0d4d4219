// The document check and the validation run against libxml2's own checker
// (xmllint) on the same generated files, in the same run. Prints each figure
// as a time ratio, so that the machine's speed and noise cancel out.
//
//   bench_check [--quick]          all figures (--quick: a tenth of the files, no 1 GB file)
//   bench_check --check-one FILE   checks one file (used to measure peak memory)
#include "Corpus.h"

#include "app/Form1.h"
#include "lists/ListView.h"
#include "check/DocumentCheck.h"
#include "export/RecordFormat.h"
#include "ScriptedPlatform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vardenix;

namespace {

struct Timing
{
    double seconds = 0;
    long peakKb = 0; // of a child process; 0 when not measured
};

// Runs a command, output discarded; wall time and the child's peak memory.
Timing runCommand(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start();
    if (!process.waitForStarted(-1))
        return {-1, 0};
    const qint64 pid = process.processId();
    // Reap the child ourselves to read its resource usage.
    int status = 0;
    struct rusage usage {};
    ::wait4(static_cast<pid_t>(pid), &status, 0, &usage);
    Timing t;
    t.seconds = timer.nsecsElapsed() / 1e9;
    t.peakKb = usage.ru_maxrss;
    process.waitForFinished(100);
    return t;
}

double checkAll(const QStringList &paths, int *invalid)
{
    QElapsedTimer timer;
    timer.start();
    int bad = 0;
    for (const QString &p : paths) {
        XmlDocument document;
        if (!document.load(p))
            ++bad;
    }
    if (invalid)
        *invalid = bad;
    return timer.nsecsElapsed() / 1e9;
}

template<typename F>
double bestOf(int runs, F &&f)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i)
        best = std::min(best, f());
    return best;
}

void printRatio(const char *what, double ours, double theirs, double limit)
{
    std::printf("%-52s %8.3f s  xmllint %8.3f s  ratio %.3f (target <= %.2f)\n", what, ours, theirs,
                ours / theirs, limit);
    std::fflush(stdout);
}

// This process's own peak memory since it started the program (the kernel's
// ru_maxrss would also count the forking parent's pages).
long peakKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

int checkOne(const char *path)
{
    XmlDocument document;
    const bool ok = document.load(QString::fromLocal8Bit(path));
    std::printf("%s\npeak-kb %ld\n", ok ? "valid" : qPrintable(failureDescription(document.parseError())),
                peakKilobytes());
    return ok ? 0 : 1;
}

// Runs this program's --check-one on a file: wall time and its own peak memory.
Timing runCheckOne(const QString &self, const QString &file)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(self, {QStringLiteral("--check-one"), file});
    process.waitForFinished(-1);
    Timing t;
    t.seconds = timer.nsecsElapsed() / 1e9;
    const QByteArray out = process.readAllStandardOutput();
    const int at = out.indexOf("peak-kb ");
    t.peakKb = at >= 0 ? out.mid(at + 8).trimmed().toLong() : -1;
    if (!out.startsWith("valid"))
        std::printf("   unexpected verdict: %s\n", out.constData());
    return t;
}

// A well-formed file of about `bytes`, written in pieces.
bool writeHugeFile(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator rng(7);
    const QByteArray doc = bench::makeDocument(rng, 1 << 20);
    const int bodyStart = doc.indexOf("  <item");
    const int bodyEnd = doc.lastIndexOf("</catalog>");
    const QByteArray body = doc.mid(bodyStart, bodyEnd - bodyStart);
    file.write(doc.left(bodyStart));
    qint64 written = bodyStart;
    while (written < bytes) {
        if (file.write(body) != body.size())
            return false;
        written += body.size();
    }
    file.write("</catalog>\n");
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--check-one") == 0)
        return checkOne(argv[2]);
    const bool quick = argc > 1 && qstrcmp(argv[1], "--quick") == 0;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();

    QTemporaryDir tmp;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tmp.path() + QStringLiteral("/config"));
    const int smallCount = quick ? 2000 : 20000;
    const int largeCount = quick ? 20 : 200;

    // Figure 3: one file of 1 GB, memory and time.
    const qint64 free = QStorageInfo(tmp.path()).bytesAvailable();
    if (quick || free < 10LL * 1024 * 1024 * 1024) {
        std::printf("3. one 1 GB file: skipped (%s)\n", quick ? "--quick" : "under 10 GB free");
    } else {
        const QString huge = tmp.path() + QStringLiteral("/huge.xml");
        if (!writeHugeFile(huge, 1LL << 30)) {
            std::printf("3. one 1 GB file: could not write it\n");
        } else {
            Timing ours3{1e300, 0};
            Timing theirs3{1e300, 0};
            for (int i = 0; i < 2; ++i) {
                const Timing o = runCheckOne(self, huge);
                const Timing t = runCommand(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--stream"), huge});
                if (o.seconds < ours3.seconds)
                    ours3 = o;
                if (t.seconds < theirs3.seconds)
                    theirs3 = t;
            }
            printRatio("3. one 1 GB file (xmllint --stream)", ours3.seconds, theirs3.seconds, 0.6);
            std::printf("   peak memory: %.1f MB (target < 64 MB); xmllint --stream at most %.1f MB\n",
                        ours3.peakKb / 1024.0, theirs3.peakKb / 1024.0);
        }
        QFile::remove(huge);
    }

    // Figure 1: many small files.
    int malformed = 0;
    const QStringList small =
        bench::writeCorpus(tmp.path() + QStringLiteral("/small"), smallCount, 1024, 8192, 1, &malformed);
    int invalid = 0;
    const double ours1 = bestOf(3, [&] { return checkAll(small, &invalid); });
    const double theirs1 =
        bestOf(3, [&] { return runCommand(QStringLiteral("xmllint"), QStringList{QStringLiteral("--noout")} + small).seconds; });
    std::printf("corpus: %d files of 1-8 KB, %d malformed; the check found %d invalid\n", int(small.size()),
                malformed, invalid);
    printRatio("1. document check, small files", ours1, theirs1, 0.45);

    // Figure 2: fewer large files.
    const QStringList large =
        bench::writeCorpus(tmp.path() + QStringLiteral("/large"), largeCount, 900 * 1024, 1100 * 1024, 2);
    const double ours2 = bestOf(3, [&] { return checkAll(large, nullptr); });
    const double theirs2 =
        bestOf(3, [&] { return runCommand(QStringLiteral("xmllint"), QStringList{QStringLiteral("--noout")} + large).seconds; });
    printRatio("2. document check, files of about 1 MB", ours2, theirs2, 0.40);

    // Figure 4: the whole run through the window.
    {
        test::ScriptedPlatform platform;
        Form1::Options options;
        options.appFolder = tmp.path();
        Form1 form(platform, options);
        form.show();
        QApplication::processEvents();
        for (const QString &p : small)
            form.ListView1->append(p);
        form.ListView1->listModel()->flush();
        QApplication::processEvents();
        // Best of three runs, like the figures it is compared with.
        double run = 1e300;
        for (int round = 0; round < 3; ++round) {
            platform.expectMessageBox(MsgBox::Ok);
            QElapsedTimer timer;
            timer.start();
            form.PushButton4->click();
            run = std::min(run, timer.nsecsElapsed() / 1e9);
        }
        const double perFileRun = run / small.size() * 1e6;
        const double perFileCheck = ours1 / small.size() * 1e6;
        std::printf("4. validation run through the window: %.3f s, %.1f us per file; check alone %.1f us; "
                    "overhead %.1f us per file (target <= 10)\n",
                    run, perFileRun, perFileCheck, perFileRun - perFileCheck);
        std::printf("   valid %d, invalid %d, yields %d, problems: %s\n", form.ListView2->count(),
                    form.ListView3->count(), platform.doEventsCount(),
                    qPrintable(platform.takeProblems().join(QStringLiteral("; "))));
    }
    return 0;
}
