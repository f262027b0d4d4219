// Fills the file queue of the real main window with 100,000 items, letting
// window events run after every item (as the folder scan and the validation
// run do), and prints the time per item.
#include "app/Form1.h"
#include "lists/ListView.h"
#include "qtplatform/QtPlatform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;

    QTemporaryDir appDir; // no optional files: no skin, no cursor
    vardenix::QtPlatform platform;
    vardenix::Form1::Options options;
    options.appFolder = appDir.path();
    vardenix::Form1 form(platform, options);
    form.show();
    QApplication::processEvents();

    vardenix::ListView *queue = form.ListView1;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        queue->append(QStringLiteral("/home/user/data/folder%1/document-%2.xml").arg(i / 100).arg(i));
        platform.doEvents();
    }
    const qint64 appendNs = timer.nsecsElapsed();
    // Let the last batch reach the view and be painted.
    queue->listModel()->flush();
    queue->scrollToBottom();
    QApplication::processEvents();
    const qint64 totalNs = timer.nsecsElapsed();

    std::printf("items: %d\n", count);
    std::printf("append + yield: %.3f s, %.2f us per item\n", appendNs / 1e9, appendNs / 1e3 / count);
    std::printf("until shown:    %.3f s, %.2f us per item\n", totalNs / 1e9, totalNs / 1e3 / count);
    std::printf("rows in view: %d, items in list: %d\n", queue->model()->rowCount(), queue->count());
    return queue->model()->rowCount() == count ? 0 : 1;
}
