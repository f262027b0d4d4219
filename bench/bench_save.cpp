// Saves a result list of 100,000 records through the real "Save Results"
// handler (events handled before each record) and prints the time.
#include "app/Form1.h"
#include "lists/ListView.h"
#include "ScriptedPlatform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>

using namespace vardenix;

// The first argument sets the number of records; without it there are 100,000.
int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;

    QTemporaryDir tmp;
    // Settings are kept under the temporary folder, so the run does not touch the user's own
    // settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tmp.path() + QStringLiteral("/config"));
    test::ScriptedPlatform platform;
    Form1::Options options;
    options.appFolder = tmp.path();
    Form1 form(platform, options);
    form.show();
    for (int i = 0; i < count; ++i)
        form.ListView3->append(QStringLiteral("/home/user/data/folder%1/document-%2.xml").arg(i / 100).arg(i));
    // Flushing and handling events before the timer starts keeps the filling of the list out of
    // the measured save.
    form.ListView3->listModel()->flush();
    QApplication::processEvents();

    double best = 1e300;
    const QString target = tmp.path() + QStringLiteral("/invalid.txt");
    for (int round = 0; round < 3; ++round) {
        // Each round starts from a cleared script with the same save target. From the second round
        // on, that file already exists, so a Yes is scripted for the overwrite question.
        platform.reset();
        platform.expectSaveFileName(target);
        if (round > 0)
            platform.expectMessageBox(MsgBox::Yes); // overwrite the previous round's file
        QElapsedTimer t;
        t.start();
        form.PushButton1->click();
        best = std::min(best, t.nsecsElapsed() / 1e9);
    }
    // The size printed is that of the file from the last round, since each round overwrites it;
    // the time is the fastest of the three.
    std::printf("saved %d records (%.1f MB) in %.3f s, %.2f us per record; %d yields; problems: %s\n", count,
                QFileInfo(target).size() / 1e6, best, best * 1e6 / count, platform.doEventsCount(),
                qPrintable(platform.takeProblems().join(QStringLiteral("; "))));
    return 0;
}
