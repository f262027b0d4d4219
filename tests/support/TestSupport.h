#pragma once

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <functional>

// Fails the test when the dialogs did not follow the script: a dialog nobody
// expected, or an expected one that never came. Then starts a fresh script.
#define VERIFY_SCRIPT_FOLLOWED(platform)                                                       \
    do {                                                                                       \
        const QStringList problems_ = (platform).takeProblems();                               \
        (platform).reset();                                                                    \
        QVERIFY2(problems_.isEmpty(), qPrintable(problems_.join(QLatin1Char('\n'))));         \
    } while (false)

namespace vardenix::test {

// Points the settings store at a temporary folder for the life of the object,
// so that no test reads or writes the user's own settings.
class TemporarySettings
{
public:
    TemporarySettings()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
    }
    QString path() const { return m_dir.path(); }
    // The file that holds the product's settings.
    QString file() const { return m_dir.path() + QStringLiteral("/Tallowmere/Vardenix.conf"); }
    void wipe() { QFile::remove(file()); }

private:
    QTemporaryDir m_dir;
};

// The arguments that run a program as an unprivileged user (for tests of
// what an ordinary user may not read, where the tests run as root), or
// nothing when that cannot be done here: no setpriv, or the program lies
// where such a user may not go.
inline QStringList unprivilegedPrefix(const QString &program)
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        return {};
    const QStringList prefix = {setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups")};
    QProcess probe;
    probe.start(setpriv, prefix.mid(1) + QStringList{QStringLiteral("test"), QStringLiteral("-x"), program});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return {};
    return prefix;
}

// Writes a file below `root` (making its folders) and returns its full path.
// A file that cannot be written stops the whole test program with the
// reason: no test may go on with a fixture that is not there.
QString writeTestFile(const QString &root, const QString &relative, const QByteArray &content);

// What a program run by a test did.
struct ProgramRun
{
    int status = -1; // the exit code; -1 when it crashed or did not end
    QByteArray out;
    QByteArray err;
};

// How a test runs a program: what it reads, where, as whom, with what.
struct ProgramSetup
{
    QByteArray input;         // written to its standard input, which is then closed
    QStringList prefix;       // run through these first (unprivilegedPrefix)
    QString workingFolder;    // empty: the test's own
    QProcessEnvironment environment; // empty: the test's own
    qint64 fileSizeLimit = -1; // RLIMIT_FSIZE for the program; -1: none
};

// Runs a program to its end (at most a minute).
ProgramRun runProgram(const QString &program, const QStringList &arguments, const ProgramSetup &setup = {});

// Handles the next modal dialog that a real Qt dialog opens: polls until one
// is up, then hands it to `handle`, which answers it (clicks a button).
inline void whenModalAppears(std::function<void(QWidget *)> handle)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, handle] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        timer->stop();
        timer->deleteLater();
        handle(modal);
    });
    timer->start();
}

// Makes a choice in a real dialog and accepts it, again every 50 ms until the
// dialog has closed: a file dialog that is still reading its folder may
// refuse a choice made too early.
inline void acceptUntilClosed(QDialog *dialog, std::function<void()> choose)
{
    auto *retry = new QTimer(dialog);
    retry->setInterval(50);
    const auto attempt = [dialog, choose] {
        choose();
        QMetaObject::invokeMethod(dialog, "accept");
    };
    QObject::connect(retry, &QTimer::timeout, dialog, attempt);
    retry->start();
    attempt();
}

} // namespace vardenix::test
