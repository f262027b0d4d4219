// The folder scan through the real window against `find DIR -type f` on the
// same generated tree (100,000 files in 1,000 folders), in the same run.
#include "app/Form1.h"
#include "lists/ListView.h"
#include "ScriptedPlatform.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>

using namespace vardenix;

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int folders = 1000;
    const int filesPerFolder = argc > 1 ? QByteArray(argv[1]).toInt() : 100;

    QTemporaryDir tmp;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tmp.path() + QStringLiteral("/config"));
    const QString root = tmp.path() + QStringLiteral("/tree");
    // Ten top folders of 99 sub-folders each, plus the ten: 1,000 folders
    // below the root that is scanned (which holds no files of its own).
    QRandomGenerator rng(4);
    int made = 0;
    QStringList dirs;
    for (int top = 0; top < 10; ++top) {
        const QString t = root + QStringLiteral("/top%1").arg(top);
        dirs << t;
        for (int sub = 0; sub < 99; ++sub)
            dirs << t + QStringLiteral("/Folder %1").arg(rng.bounded(1000000));
    }
    for (const QString &d : std::as_const(dirs)) {
        QDir().mkpath(d);
        for (int f = 0; f < filesPerFolder; ++f) {
            QFile file(d + QStringLiteral("/doc-%1.xml").arg(rng.bounded(100000000)));
            if (file.open(QIODevice::WriteOnly)) {
                file.write("<a/>");
                ++made;
            }
        }
    }
    std::printf("tree: %d folders, %d files\n", int(dirs.size()), made);
    Q_ASSERT(folders == dirs.size());

    test::ScriptedPlatform platform;
    Form1::Options options;
    options.appFolder = tmp.path();
    Form1 form(platform, options);
    form.show();
    QApplication::processEvents();

    // Rounds alternate between find and the scan, and the best of each
    // counts, so that both see the same machine and the same warm caches.
    double findBest = 1e300;
    double scanBest = 1e300;
    int queued = 0;
    int yields = 0;
    for (int round = 0; round < 5; ++round) {
        QProcess find;
        find.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer t;
        t.start();
        find.start(QStringLiteral("find"), {root, QStringLiteral("-type"), QStringLiteral("f")});
        find.waitForFinished(-1);
        findBest = std::min(findBest, t.nsecsElapsed() / 1e9);

        form.ListView1->clear();
        platform.reset();
        platform.expectInputBox(QStringLiteral("xml")).expectChooseFolder(root);
        t.restart();
        form.PushButton3->click();
        scanBest = std::min(scanBest, t.nsecsElapsed() / 1e9);
        queued = form.ListView1->count();
        yields = platform.doEventsCount();
    }
    std::printf("find -type f:           %.3f s\n", findBest);
    std::printf("folder scan via window: %.3f s, %d files queued, %d yields to the window\n", scanBest, queued, yields);
    std::printf("ratio: %.2f (target <= 1.5)\n", scanBest / findBest);
    return queued == made ? 0 : 1;
}
