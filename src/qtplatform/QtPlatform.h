#pragma once

#include "platform/Platform.h"

namespace vardenix {

// Message boxes are written with CR LF and bare CR as line breaks; the
// platform's box wants LF. "\r\r" therefore shows as one empty line.
QString toDisplayLineBreaks(const QString &text);

// The platform on Qt: real dialogs, QSettings, QProcess, QDesktopServices.
class QtPlatform : public Platform
{
public:
    int messageBox(const QString &text, int style, const QString &title = {}) override;
    QString inputBox(const QString &prompt, const QString &title, const QString &proposed) override;
    QStringList openFileNames(QWidget *parent, const QString &title, const QString &startIn,
                              const QString &filter) override;
    QString saveFileName(QWidget *parent, const QString &title, const QString &startIn,
                         const QString &filter) override;
    QString chooseFolder(QWidget *parent, const QString &prompt) override;
    bool startProcess(const QString &program, const QStringList &arguments) override;
    bool openUrl(const QUrl &url) override;
    QString defaultApplicationFor(const QString &mimeType) override;
    QString desktopEntryExec(const QString &desktopId) override;
    QString findProgram(const QString &name) override;
    bool showInFolder(const QString &path) override;
    void copyToClipboard(const QString &text, const QStringList &paths = {}) override;
    QString getSetting(const QString &application, const QString &section, const QString &key,
                       const QString &defaultValue) override;
    void saveSetting(const QString &application, const QString &section, const QString &key,
                     const QString &value) override;
    void doEvents() override;
    void pause(int ms) override;
    qint64 clockMs() override;
    void endApplication() override;
    bool hasEnded() const override { return m_ended; }

private:
    bool m_ended = false;
};

} // namespace vardenix
