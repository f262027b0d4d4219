/*
 * Each expect call queues an expected call kind with its answer. Dialog and service overrides
 * build a PlatformCall and pass it to answer, which records the call, takes the head of the queue
 * and returns its answer when the kinds match. Otherwise answer notes a problem and returns a
 * fallback. Problems gather until takeProblems. Programs, desktop entries and default applications
 * come from tables the test fills. Settings go to a real QtPlatform. doEvents and pause run the
 * real event loop, and pause also moves a test clock that starts at 1000000 ms.
 */
#include "ScriptedPlatform.h"

#include <QCoreApplication>
#include <QUrl>

namespace vardenix::test {

ScriptedPlatform::~ScriptedPlatform() = default;

ScriptedPlatform &ScriptedPlatform::expectMessageBox(int answer)
{
    // The answer is kept as a QVariant and converted back with toInt when the message box is
    // shown.
    m_script.append({QStringLiteral("messageBox"), answer, {}});
    return *this;
}

ScriptedPlatform &ScriptedPlatform::expectInputBox(const QString &answer)
{
    m_script.append({QStringLiteral("inputBox"), answer, {}});
    return *this;
}

ScriptedPlatform &ScriptedPlatform::expectOpenFileNames(const QStringList &answer)
{
    m_script.append({QStringLiteral("openFileNames"), answer, {}});
    return *this;
}

ScriptedPlatform &ScriptedPlatform::expectSaveFileName(const QString &answer)
{
    m_script.append({QStringLiteral("saveFileName"), answer, {}});
    return *this;
}

ScriptedPlatform &ScriptedPlatform::expectChooseFolder(const QString &answer)
{
    m_script.append({QStringLiteral("chooseFolder"), answer, {}});
    return *this;
}

ScriptedPlatform &ScriptedPlatform::expectStartProcess(bool started)
{
    m_script.append({QStringLiteral("startProcess"), started, {}});
    return *this;
}

ScriptedPlatform &ScriptedPlatform::expectOpenUrl(bool opened)
{
    m_script.append({QStringLiteral("openUrl"), opened, {}});
    return *this;
}

ScriptedPlatform &ScriptedPlatform::expectShowInFolder(bool shown)
{
    m_script.append({QStringLiteral("showInFolder"), shown, {}});
    return *this;
}

ScriptedPlatform &ScriptedPlatform::andThen(std::function<void()> action)
{
    // The action attaches to the expectation added last; on an empty script it is dropped, and a
    // second call replaces the first action.
    if (!m_script.isEmpty())
        m_script.last().action = std::move(action);
    return *this;
}

QList<PlatformCall> ScriptedPlatform::callsOf(const QString &kind) const
{
    QList<PlatformCall> found;
    for (const PlatformCall &c : m_calls) {
        if (c.kind == kind)
            found.append(c);
    }
    return found;
}

QStringList ScriptedPlatform::messageTexts() const
{
    QStringList texts;
    for (const PlatformCall &c : callsOf(QStringLiteral("messageBox")))
        texts.append(c.text);
    return texts;
}

QStringList ScriptedPlatform::takeProblems(bool includeUnused)
{
    QStringList problems = m_problems;
    m_problems.clear();
    if (includeUnused) {
        // Unused expectations are reported in script order by kind and then discarded; with
        // includeUnused false they stay queued for later calls.
        for (const Expectation &e : m_script)
            problems.append(QStringLiteral("expected a %1 that never came").arg(e.kind));
        m_script.clear();
    }
    return problems;
}

void ScriptedPlatform::reset()
{
    // The tables set by setProgram, setDesktopEntry and setDefaultApplication, and the clock,
    // survive a reset.
    m_script.clear();
    m_calls.clear();
    m_problems.clear();
    m_ended = false;
    m_doEvents = 0;
    m_endCalls = 0;
    m_pauses = 0;
}

QVariant ScriptedPlatform::answer(const PlatformCall &call, const QVariant &fallback)
{
    // Every call is recorded, including unexpected ones, so calls() shows what the code really
    // did.
    m_calls.append(call);
    if (m_script.isEmpty()) {
        m_problems.append(QStringLiteral("unexpected %1: %2").arg(call.kind, call.text));
        return fallback;
    }
    // A call of the wrong kind still uses up the head of the script, so the next call is checked
    // against the expectation after it.
    const Expectation next = m_script.takeFirst();
    if (next.kind != call.kind) {
        m_problems.append(
            QStringLiteral("expected a %1 but got a %2: %3").arg(next.kind, call.kind, call.text));
        return fallback;
    }
    // The action runs only for a matching call, after the call is recorded and before its answer
    // is returned.
    if (next.action)
        next.action();
    return next.answer;
}

int ScriptedPlatform::messageBox(const QString &text, int style, const QString &title)
{
    // Without a scripted answer, an OkOnly box answers Ok and any other button set answers Cancel.
    const int fallback = (style & MsgBox::ButtonsMask) == MsgBox::OkOnly ? MsgBox::Ok : MsgBox::Cancel;
    return answer({QStringLiteral("messageBox"), text, title, style, {}}, fallback).toInt();
}

QString ScriptedPlatform::inputBox(const QString &prompt, const QString &title, const QString &proposed)
{
    // The proposed text is kept as the call's only argument.
    return answer({QStringLiteral("inputBox"), prompt, title, 0, {proposed}}, QString()).toString();
}

QStringList ScriptedPlatform::openFileNames(QWidget *, const QString &title, const QString &startIn,
                                            const QString &filter)
{
    // The dialog's title fills both text and title; the start folder and filter become its
    // arguments.
    return answer({QStringLiteral("openFileNames"), title, title, 0, {startIn, filter}}, QStringList())
        .toStringList();
}

QString ScriptedPlatform::saveFileName(QWidget *, const QString &title, const QString &startIn,
                                       const QString &filter)
{
    return answer({QStringLiteral("saveFileName"), title, title, 0, {startIn, filter}}, QString()).toString();
}

QString ScriptedPlatform::chooseFolder(QWidget *, const QString &prompt)
{
    return answer({QStringLiteral("chooseFolder"), prompt, {}, 0, {}}, QString()).toString();
}

bool ScriptedPlatform::startProcess(const QString &program, const QStringList &arguments)
{
    return answer({QStringLiteral("startProcess"), program, {}, 0, arguments}, false).toBool();
}

bool ScriptedPlatform::openUrl(const QUrl &url)
{
    return answer({QStringLiteral("openUrl"), url.toString(), {}, 0, {}}, false).toBool();
}

bool ScriptedPlatform::showInFolder(const QString &path)
{
    return answer({QStringLiteral("showInFolder"), path, {}, 0, {}}, false).toBool();
}

void ScriptedPlatform::copyToClipboard(const QString &text, const QStringList &paths)
{
    // Clipboard copies are recorded but never consume an expectation and never count as a problem.
    m_calls.append({QStringLiteral("clipboard"), text, {}, 0, paths});
}

QString ScriptedPlatform::desktopEntryExec(const QString &desktopId)
{
    // An id that the test never set answers an empty string.
    return m_desktopEntries.value(desktopId);
}

QString ScriptedPlatform::findProgram(const QString &name)
{
    return m_programs.value(name);
}

void ScriptedPlatform::setDesktopEntry(const QString &desktopId, const QString &exec)
{
    m_desktopEntries.insert(desktopId, exec);
}

void ScriptedPlatform::setProgram(const QString &name, const QString &path)
{
    m_programs.insert(name, path);
}

QString ScriptedPlatform::defaultApplicationFor(const QString &mimeType)
{
    return m_defaultApplications.value(mimeType);
}

void ScriptedPlatform::setDefaultApplication(const QString &mimeType, const QString &desktopId)
{
    m_defaultApplications.insert(mimeType, desktopId);
}

QString ScriptedPlatform::getSetting(const QString &application, const QString &section, const QString &key,
                                     const QString &defaultValue)
{
    return m_real.getSetting(application, section, key, defaultValue);
}

void ScriptedPlatform::saveSetting(const QString &application, const QString &section, const QString &key,
                                   const QString &value)
{
    m_real.saveSetting(application, section, key, value);
}

void ScriptedPlatform::doEvents()
{
    ++m_doEvents;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void ScriptedPlatform::pause(int ms)
{
    ++m_pauses;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // The clock moves by exactly `ms` without waiting: from 1000000, pause(2500) leaves clockMs()
    // at 1002500.
    m_clockMs += ms;
}

void ScriptedPlatform::endApplication()
{
    ++m_endCalls;
    // Ending only sets the flag that hasEnded reports and counts the call; the event loop keeps
    // running.
    m_ended = true;
}

} // namespace vardenix::test
