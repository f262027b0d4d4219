#include "app/Form1.h"
#include "qtplatform/QtPlatform.h"
#include "check/XmlParser.h"

#include <QApplication>

int main(int argc, char *argv[])
{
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
