// XML inside archives: the ODF documents and templates that Debian's
// packages ship, checked in place (vardenix-check --archives -j 2 over the
// folder of archives) against the same parts unpacked (-j 2 over a folder
// holding each archive unpacked into ARCHIVE.d/). Prints both times, their
// ratio and whether every part got the same verdict both ways.
//
// bench_archives [ARCHIVES UNPACKED]  (default /var/tmp/odf-corpus/archives
// and /var/tmp/odf-corpus/unzipped)
#include "Measure.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace vardenix::bench;

namespace {

// Each checked file's verdict by its name, "ARCHIVE!/ENTRY" written as
// "ARCHIVE.d/ENTRY" so that both runs name a part alike.
QHash<QString, QString> verdicts(const QString &report, const QString &root)
{
    QHash<QString, QString> byName;
    QFile file(report);
    if (!file.open(QIODevice::ReadOnly))
        return byName;
    while (!file.atEnd()) {
        const QJsonObject line = QJsonDocument::fromJson(file.readLine()).object();
        QString name = line.value(QStringLiteral("path")).toString();
        if (!name.startsWith(root))
            continue;
        name = name.mid(root.size()).replace(QStringLiteral("!/"), QStringLiteral(".d/"));
        byName.insert(name, line.value(QStringLiteral("verdict")).toString());
    }
    return byName;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString archives = args.size() > 2 ? args.at(1) : QStringLiteral("/var/tmp/odf-corpus/archives");
    const QString unpacked = args.size() > 2 ? args.at(2) : QStringLiteral("/var/tmp/odf-corpus/unzipped");
    if (!QDir(archives).exists() || !QDir(unpacked).exists()) {
        std::printf("no corpus at %s and %s: make it with the ODF files of Debian's packages, each also unpacked "
                    "into ARCHIVE.d/\n",
                    qPrintable(archives), qPrintable(unpacked));
        return 0;
    }
    const QString check = QStringLiteral(VARDENIX_CHECK_EXE);
    QTemporaryDir scratch;
    const QString inPlace = scratch.filePath(QStringLiteral("archives.json"));
    const QString spread = scratch.filePath(QStringLiteral("unpacked.json"));
    const QStringList common = {QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("2"), QStringLiteral("--format"),
                                QStringLiteral("json")};
    const QStringList archivesRun = common + QStringList{QStringLiteral("--archives"), QStringLiteral("-o"), inPlace, archives};
    const QStringList unpackedRun = common + QStringList{QStringLiteral("-o"), spread, unpacked};

    // Verdicts first.
    runQuiet(check, archivesRun);
    runQuiet(check, unpackedRun);
    const QHash<QString, QString> a = verdicts(inPlace, archives + QLatin1Char('/'));
    const QHash<QString, QString> u = verdicts(spread, unpacked + QLatin1Char('/'));
    int same = 0;
    int differ = 0;
    int onlyArchives = 0;
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        const auto other = u.constFind(it.key());
        if (other == u.cend()) {
            ++onlyArchives;
            if (onlyArchives <= 5)
                std::printf("  only in the archives: %s\n", qPrintable(it.key()));
        } else if (*other == it.value()) {
            ++same;
        } else {
            ++differ;
            if (differ <= 5)
                std::printf("  differs: %s %s / %s\n", qPrintable(it.key()), qPrintable(it.value()), qPrintable(*other));
        }
    }
    const qsizetype onlyUnpacked = u.size() - same - differ;
    std::printf("parts: %lld checked in the archives, %lld unpacked; same verdict %d, different %d, only in the "
                "archives %d, only unpacked %lld\n",
                static_cast<long long>(a.size()), static_cast<long long>(u.size()), same, differ, onlyArchives,
                static_cast<long long>(onlyUnpacked));

    // Times: the best of five rounds each, alternating.
    double inArchives = 1e300;
    double outside = 1e300;
    for (int round = 0; round < 5; ++round) {
        inArchives = std::min(inArchives, runQuiet(check, archivesRun));
        outside = std::min(outside, runQuiet(check, unpackedRun));
    }
    std::printf("vardenix-check -j 2 --archives on the archives: %.3f s\n", inArchives);
    std::printf("vardenix-check -j 2 on the same parts unpacked: %.3f s\n", outside);
    std::printf("ratio: %.2f (target: at most 1.5)\n", inArchives / outside);
    return 0;
}
