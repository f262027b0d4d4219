#pragma once

#include "platform/ProductInfo.h"

#include <QString>
#include <QStringList>

class QWidget;
class QUrl;

namespace vardenix {

// Message-box styles and answers. The numbers are the classic message-box
// values that the product's texts and handlers are written against
// (48 = OK only with the warning icon, 4 = Yes/No, ...).
namespace MsgBox {
inline constexpr int OkOnly = 0;
inline constexpr int OkCancel = 1;
inline constexpr int YesNoCancel = 3;
inline constexpr int YesNo = 4;
inline constexpr int Critical = 16;
inline constexpr int Question = 32;
inline constexpr int Exclamation = 48;
inline constexpr int Information = 64;
inline constexpr int DefaultButton2 = 256;

inline constexpr int ButtonsMask = 0x0F;
inline constexpr int IconMask = 0x70;
inline constexpr int DefaultMask = 0x300;

inline constexpr int Ok = 1;
inline constexpr int Cancel = 2;
inline constexpr int Yes = 6;
inline constexpr int No = 7;
} // namespace MsgBox

// Every modal dialog and outside service that the window's handlers use.
// The application runs on QtPlatform; tests run on a scripted platform that
// answers dialogs as a person would and fails on any dialog it did not expect.
class Platform
{
public:
    virtual ~Platform() = default;

    // A modal message box. An empty title shows the application title.
    // Returns one of the MsgBox answers.
    virtual int messageBox(const QString &text, int style, const QString &title = {}) = 0;

    // A modal text prompt proposing `proposed`. Returns the text, or an empty
    // text when the user cancels.
    virtual QString inputBox(const QString &prompt, const QString &title, const QString &proposed) = 0;

    // Modal file dialogs. Empty results mean the user cancelled.
    virtual QStringList openFileNames(QWidget *parent, const QString &title, const QString &startIn,
                                      const QString &filter) = 0;
    virtual QString saveFileName(QWidget *parent, const QString &title, const QString &startIn,
                                 const QString &filter) = 0;
    virtual QString chooseFolder(QWidget *parent, const QString &prompt) = 0;

    // Starts a program detached, never through a shell. False when it could not start.
    virtual bool startProcess(const QString &program, const QStringList &arguments) = 0;
    // Opens an address in the user's browser. False when nothing could open it.
    virtual bool openUrl(const QUrl &url) = 0;
    // Asks the desktop's file manager (the freedesktop FileManager1 service)
    // to show a file selected in its folder. False when no file manager answered.
    virtual bool showInFolder(const QString &path) = 0;
    // Puts text on the clipboard as its original bytes (a file name that is
    // not UTF-8 stays the name it is), and the file: URLs of `paths` beside
    // it, so that a file manager can paste the files themselves.
    virtual void copyToClipboard(const QString &text, const QStringList &paths = {}) = 0;
    // The desktop entry id ("org.gnome.TextEditor.desktop") of the desktop's
    // default application for a MIME type; empty when there is none.
    virtual QString defaultApplicationFor(const QString &mimeType) = 0;
    // The Exec line of an installed desktop entry; empty when there is none.
    virtual QString desktopEntryExec(const QString &desktopId) = 0;
    // The full path of a program found on PATH; empty when there is none.
    virtual QString findProgram(const QString &name) = 0;

    // Per-user settings, addressed by application, section and key. A missing
    // value reads as `defaultValue`; a write reaches the disk before saveSetting returns.
    virtual QString getSetting(const QString &application, const QString &section, const QString &key,
                               const QString &defaultValue) = 0;
    virtual void saveSetting(const QString &application, const QString &section, const QString &key,
                             const QString &value) = 0;

    // Lets pending window events run (repaints, clicks, the close box).
    virtual void doEvents() = 0;
    // Lets window events run for about `ms` milliseconds, without spinning.
    virtual void pause(int ms) = 0;
    // A steady clock in milliseconds, for waits measured in time.
    virtual qint64 clockMs() = 0;

    // Ends the application at once: after this, hasEnded() is true, no further
    // step of any handler runs and the event loop stops.
    virtual void endApplication() = 0;
    virtual bool hasEnded() const = 0;
};

} // namespace vardenix
