/*
 * Builds and tears down the main window a test works on. init wipes the settings file and replaces
 * the temporary folder. openWindow makes a Form1 on the scripted platform, with options naming the
 * application folder inside that temporary folder. cleanup destroys the window, runs deferred
 * deletes, then fails the test on dialogs off script or on any top-level widget still alive.
 */
#include "WindowFixture.h"

#include <QApplication>
#include <QtTest>

namespace vardenix::test {

WindowFixture::WindowFixture(QString appSubfolder) : m_appSubfolder(std::move(appSubfolder)) {}

void WindowFixture::init(bool open)
{
    settings.wipe();
    // The old window goes before the folder it was made with is replaced.
    form.reset();
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY2(dir->isValid(), qPrintable(dir->errorString()));
    if (open)
        openWindow();
}

Form1 &WindowFixture::openWindow(std::function<void(Form1 &)> splash)
{
    form.reset();
    Form1::Options o = options();
    o.splash = std::move(splash);
    form = std::make_unique<Form1>(platform, o);
    return *form;
}

Form1::Options WindowFixture::options() const
{
    Form1::Options o;
    o.appFolder = appFolder();
    o.checkingProgram = VARDENIX_CHECKING_PROGRAM;
    return o;
}

QString WindowFixture::appFolder() const
{
    return m_appSubfolder.isEmpty() ? dir->path() : path(m_appSubfolder);
}

QString WindowFixture::path(const QString &relative) const
{
    return dir->path() + QLatin1Char('/') + relative;
}

void WindowFixture::cleanup()
{
    form.reset();
    // Windows closed with deleteLater() are gone once deferred deletes ran.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    VERIFY_SCRIPT_FOLLOWED(platform);
    QStringList leaked;
    for (QWidget *w : QApplication::topLevelWidgets())
        leaked.append(QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName());
    QVERIFY2(leaked.isEmpty(), qPrintable(QStringLiteral("windows left open: ") + leaked.join(QStringLiteral(", "))));
}

} // namespace vardenix::test
