#pragma once

#include "app/Form1.h"
#include "ScriptedPlatform.h"
#include "TestSupport.h"

#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace vardenix::test {

// A main window under test: settings in a temporary folder, a temporary
// folder of its own (which holds, or is, the application folder), the
// scripted platform and the window itself. A test class keeps one, calls
// init() and cleanup() from its own, and reaches the parts by name.
class WindowFixture
{
public:
    // `appSubfolder`: the application folder's name inside the temporary
    // folder; empty means the temporary folder itself.
    explicit WindowFixture(QString appSubfolder = {});

    // Before each test: an empty settings file and a fresh temporary folder.
    // With `open`, the window is made at once.
    void init(bool open = true);
    // Makes the window (replacing any before it) with the fixture's
    // application folder; `splash` replaces the splash step of start-up.
    Form1 &openWindow(std::function<void(Form1 &)> splash = {});
    // The options openWindow uses, for tests that make a window of their own.
    Form1::Options options() const;

    QString appFolder() const;
    // A path inside the temporary folder.
    QString path(const QString &relative) const;

    // After each test: closes the window, then fails the test when the
    // dialogs did not follow the script or a window was left open.
    void cleanup();

    TemporarySettings settings;
    ScriptedPlatform platform;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Form1> form;

private:
    QString m_appSubfolder;
};

} // namespace vardenix::test
