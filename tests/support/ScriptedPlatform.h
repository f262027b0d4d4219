#pragma once

#include "platform/Platform.h"
#include "qtplatform/QtPlatform.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace vardenix::test {

// One call the window made through the platform.
struct PlatformCall
{
    QString kind; // "messageBox", "inputBox", "openFileNames", "saveFileName", "chooseFolder",
                  // "startProcess", "openUrl"
    QString text; // prompt, title of a file dialog, program or address
    QString title;
    int style = 0;
    QStringList arguments; // process arguments, or: start folder and filter of a file dialog
};

// The platform for tests. Dialogs and outside services are answered from a
// script of expected calls, in order, as a person would answer them; a call
// that was not expected, or an expectation never used, is a test failure.
// Settings and event handling are the real ones (point QSettings at a
// temporary folder first).
class ScriptedPlatform : public Platform
{
public:
    ~ScriptedPlatform() override;

    ScriptedPlatform &expectMessageBox(int answer = MsgBox::Ok);
    ScriptedPlatform &expectInputBox(const QString &answer);
    ScriptedPlatform &expectOpenFileNames(const QStringList &answer);
    ScriptedPlatform &expectSaveFileName(const QString &answer);
    ScriptedPlatform &expectChooseFolder(const QString &answer);
    ScriptedPlatform &expectStartProcess(bool started = true);
    ScriptedPlatform &expectOpenUrl(bool opened = true);
    ScriptedPlatform &expectShowInFolder(bool shown = true);
    // Runs `action` when the next expected call arrives, before it answers
    // (for example to close the window while a dialog is up).
    ScriptedPlatform &andThen(std::function<void()> action);

    // Every dialog and service call so far, in order.
    const QList<PlatformCall> &calls() const { return m_calls; }
    QList<PlatformCall> callsOf(const QString &kind) const;
    // The texts of the message boxes shown so far.
    QStringList messageTexts() const;

    // What went wrong: unexpected calls, calls of the wrong kind, and (when
    // `includeUnused`) expectations that never came. Clears the list.
    QStringList takeProblems(bool includeUnused = true);
    // Forget the script and the record (between cases of one test).
    void reset();

    int messageBox(const QString &text, int style, const QString &title = {}) override;
    QString inputBox(const QString &prompt, const QString &title, const QString &proposed) override;
    QStringList openFileNames(QWidget *parent, const QString &title, const QString &startIn,
                              const QString &filter) override;
    QString saveFileName(QWidget *parent, const QString &title, const QString &startIn,
                         const QString &filter) override;
    QString chooseFolder(QWidget *parent, const QString &prompt) override;
    bool startProcess(const QString &program, const QStringList &arguments) override;
    bool openUrl(const QUrl &url) override;
    // Answers what setDefaultApplication set (nothing by default), so that
    // no test depends on the host's desktop configuration.
    QString defaultApplicationFor(const QString &mimeType) override;
    // Recorded as calls "showInFolder" (answered from the script) and
    // "clipboard" (always done; its text is the call's text, the paths its arguments).
    bool showInFolder(const QString &path) override;
    void copyToClipboard(const QString &text, const QStringList &paths = {}) override;
    void setDefaultApplication(const QString &mimeType, const QString &desktopId);
    // Desktop entries and programs on PATH, as tests set them (none by default).
    QString desktopEntryExec(const QString &desktopId) override;
    QString findProgram(const QString &name) override;
    void setDesktopEntry(const QString &desktopId, const QString &exec);
    void setProgram(const QString &name, const QString &path);
    QString getSetting(const QString &application, const QString &section, const QString &key,
                       const QString &defaultValue) override;
    void saveSetting(const QString &application, const QString &section, const QString &key,
                     const QString &value) override;
    void doEvents() override;
    // A pause lets pending events run once and moves the test's own clock on,
    // so that waits of seconds take no time in tests.
    void pause(int ms) override;
    qint64 clockMs() override { return m_clockMs; }
    void endApplication() override;
    bool hasEnded() const override { return m_ended; }

    int doEventsCount() const { return m_doEvents; }
    int pauseCount() const { return m_pauses; }
    int endApplicationCount() const { return m_endCalls; }

private:
    struct Expectation
    {
        QString kind;
        QVariant answer;
        std::function<void()> action;
    };
    QVariant answer(const PlatformCall &call, const QVariant &fallback);

    QList<Expectation> m_script;
    QList<PlatformCall> m_calls;
    QStringList m_problems;
    QHash<QString, QString> m_defaultApplications;
    QHash<QString, QString> m_desktopEntries;
    QHash<QString, QString> m_programs;
    QtPlatform m_real;
    bool m_ended = false;
    int m_doEvents = 0;
    int m_endCalls = 0;
    int m_pauses = 0;
    qint64 m_clockMs = 1000000;
};

} // namespace vardenix::test
