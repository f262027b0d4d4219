// vardenix-check against the document check alone (in this process) and
// against xmllint, on the corpus of the check benchmark, in the same run.
#include "Corpus.h"

#include "check/DocumentCheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <thread>

using namespace vardenix;

namespace {

double runQuiet(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    process.waitForFinished(-1);
    return timer.nsecsElapsed() / 1e9;
}

// What two threads of plain arithmetic gain over one on this machine right
// now: the ceiling for any -j 2 figure (virtual cores may share a physical one).
double machineScaling()
{
    const auto spin = [] {
        volatile unsigned long x = 0;
        for (unsigned long i = 0; i < 200000000UL; ++i)
            x = x + i * i;
    };
    double one = 1e300;
    double two = 1e300;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        spin();
        spin();
        one = std::min(one, timer.nsecsElapsed() / 1e9);
        timer.restart();
        std::thread other(spin);
        spin();
        other.join();
        two = std::min(two, timer.nsecsElapsed() / 1e9);
    }
    return one / two;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 20000;
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QStringLiteral("/small");
    int malformed = 0;
    const QStringList files = bench::writeCorpus(dir, count, 1024, 8192, 1, &malformed);
    std::printf("corpus: %d files of 1-8 KB, %d malformed\n", int(files.size()), malformed);

    const QString cli = QStringLiteral(VARDENIX_CHECK_EXE);
    double check = 1e300, j1 = 1e300, j2 = 1e300, lint = 1e300;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (const QString &f : files) {
            XmlDocument document;
            document.load(f);
        }
        check = std::min(check, timer.nsecsElapsed() / 1e9);
        j1 = std::min(j1, runQuiet(cli, {QStringLiteral("-j"), QStringLiteral("1"), dir}));
        j2 = std::min(j2, runQuiet(cli, {QStringLiteral("-j"), QStringLiteral("2"), dir}));
        lint = std::min(lint, runQuiet(QStringLiteral("xmllint"), QStringList{QStringLiteral("--noout")} + files));
    }
    std::printf("document check alone, in process: %.3f s\n", check);
    std::printf("vardenix-check -j 1 DIR:          %.3f s  (%.2f x the check alone; target <= 1.1)\n", j1, j1 / check);
    std::printf("vardenix-check -j 2 DIR:          %.3f s  (-j 1 / -j 2 = %.2f; target >= 1.7)\n", j2, j1 / j2);
    std::printf("machine: two threads of plain arithmetic run %.2f x as fast as one\n", machineScaling());
    std::printf("xmllint --noout FILES:            %.3f s  (-j 1 at %.2f, -j 2 at %.2f of it)\n", lint, j1 / lint,
                j2 / lint);
    return 0;
}
