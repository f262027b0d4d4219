#include "app/Form1.h"
#include "qtplatform/QtPlatform.h"
#include "check/XmlParser.h"

#include <QApplication>

#include <csignal>

int main(int argc, char *argv[])
{
    // A file-size limit makes a too-large save fail with its own reason
    // instead of ending the program with the user's results.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vardenix"));
    QApplication::setOrganizationName(QStringLiteral("Tallowmere"));
    QApplication::setApplicationVersion(QStringLiteral(VARDENIX_VERSION));
    vardenix::initXmlParser();

    vardenix::QtPlatform platform;
    vardenix::Form1 window(platform);
    if (platform.hasEnded())
        return 0;
    window.show();
    return QApplication::exec();
}
