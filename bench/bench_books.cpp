// Books made of many files: the DocBook 4.5 manuals that Debian's
// gnucash-docs ships (nine books in five languages, each an index.docbook
// that includes its chapters, chapters that include chapters), validated
// through the system's DocBook catalog. vardenix-check --xinclude --validate
// -j 2 over all the books against xmllint --xinclude --postvalid, one book a
// process, as a build does it; the verdicts of both, and the peak memory.
#include "Measure.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>
#include <sys/resource.h>

using namespace vardenix::bench;

namespace {

QStringList books()
{
    QStringList found;
    QDirIterator it(QStringLiteral("/usr/share/help"), {QStringLiteral("index.docbook")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QLatin1String("/gnucash-")))
            found.append(path);
    }
    found.sort();
    return found;
}

int exitOf(const QString &program, const QStringList &arguments, const QString &folder = {})
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    process.waitForFinished(-1);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList all = books();
    if (all.isEmpty()) {
        std::printf("no gnucash-docs books under /usr/share/help: apt-get install gnucash-docs docbook-xml\n");
        return 0;
    }
    const QString check = QStringLiteral(VARDENIX_CHECK_EXE);
    const QStringList ours = QStringList{QStringLiteral("-q"), QStringLiteral("--xinclude"), QStringLiteral("--validate"),
                                         QStringLiteral("-j"), QStringLiteral("2")}
                             + all;
    // Verdicts first: each book alone through both.
    int agree = 0;
    for (const QString &book : all) {
        const int x = exitOf(QStringLiteral("xmllint"),
                             {QStringLiteral("--noout"), QStringLiteral("--nonet"), QStringLiteral("--xinclude"),
                              QStringLiteral("--postvalid"), QStringLiteral("index.docbook")},
                             QFileInfo(book).path());
        const int v = exitOf(check, {QStringLiteral("-q"), QStringLiteral("--xinclude"), QStringLiteral("--validate"), book});
        agree += (x == 0) == (v == 0);
        std::printf("%-50s xmllint %s, vardenix-check %s\n", qPrintable(book), x == 0 ? "valid" : "invalid",
                    v == 0 ? "valid" : "invalid");
    }
    double best = 1e9;
    long peakKb = 0;
    for (int round = 0; round < 3; ++round) {
        const Measured m = runMeasured(check, ours);
        best = std::min(best, m.seconds);
        peakKb = std::max(peakKb, m.peakKb);
    }
    rusage children {};
    ::getrusage(RUSAGE_CHILDREN, &children); // the largest process so far: a checking process of ours
    double xmllint = 1e9;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (const QString &book : all)
            exitOf(QStringLiteral("xmllint"),
                   {QStringLiteral("--noout"), QStringLiteral("--nonet"), QStringLiteral("--xinclude"),
                    QStringLiteral("--postvalid"), QStringLiteral("index.docbook")},
                   QFileInfo(book).path());
        xmllint = std::min(xmllint, timer.nsecsElapsed() / 1e9);
    }
    std::printf("books: %lld, verdicts alike: %d\n", static_cast<long long>(all.size()), agree);
    std::printf("vardenix-check --xinclude --validate -j 2: %.2f s (%.2f of xmllint; target <= 0.9)\n", best,
                best / xmllint);
    std::printf("xmllint --xinclude --postvalid, a book a process: %.2f s\n", xmllint);
    std::printf("peak memory: the run %.1f MB, its largest checking process %.1f MB\n", peakKb / 1024.0,
                children.ru_maxrss / 1024.0);
    std::printf("machine: two threads of plain arithmetic run %.2f x as fast as one\n", machineScaling());
    return 0;
}
