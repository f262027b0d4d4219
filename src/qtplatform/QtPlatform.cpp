#include "qtplatform/QtPlatform.h"

#include "paths/NameText.h"
#include "paths/NativePath.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vardenix {

QString toDisplayLineBreaks(const QString &text)
{
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

namespace {

QWidget *dialogParent()
{
    return QApplication::activeWindow();
}

QString titleOrDefault(const QString &title)
{
    return title.isEmpty() ? applicationTitle() : title;
}

QMessageBox::Icon iconFor(int style)
{
    switch (style & MsgBox::IconMask) {
    case MsgBox::Critical: return QMessageBox::Critical;
    case MsgBox::Question: return QMessageBox::Question;
    case MsgBox::Exclamation: return QMessageBox::Warning;
    case MsgBox::Information: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

struct ButtonChoice
{
    QMessageBox::StandardButton button;
    int answer;
};

QList<ButtonChoice> buttonsFor(int style)
{
    switch (style & MsgBox::ButtonsMask) {
    case MsgBox::OkCancel:
        return {{QMessageBox::Ok, MsgBox::Ok}, {QMessageBox::Cancel, MsgBox::Cancel}};
    case MsgBox::YesNoCancel:
        return {{QMessageBox::Yes, MsgBox::Yes}, {QMessageBox::No, MsgBox::No},
                {QMessageBox::Cancel, MsgBox::Cancel}};
    case MsgBox::YesNo:
        return {{QMessageBox::Yes, MsgBox::Yes}, {QMessageBox::No, MsgBox::No}};
    default:
        return {{QMessageBox::Ok, MsgBox::Ok}};
    }
}

} // namespace

int QtPlatform::messageBox(const QString &text, int style, const QString &title)
{
    const QList<ButtonChoice> choices = buttonsFor(style);
    if (m_ended)
        return choices.size() > 1 ? choices.back().answer : MsgBox::Ok;

    QMessageBox box(iconFor(style), titleOrDefault(title), toDisplayLineBreaks(text),
                    QMessageBox::NoButton, dialogParent());
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    // A screen reader reads the title, then the text (the Done box, the
    // error report), then the buttons.
    box.setAccessibleName(box.windowTitle());
    box.setAccessibleDescription(box.text());
    QMessageBox::StandardButtons buttons;
    for (const ButtonChoice &c : choices)
        buttons |= c.button;
    box.setStandardButtons(buttons);
    const int defaultIndex = (style & MsgBox::DefaultMask) >> 8;
    if (defaultIndex < choices.size())
        box.setDefaultButton(choices.at(defaultIndex).button);

    // The box is made wide enough for its longest line (within the screen),
    // so that a line such as the report's support address is never broken,
    // and for its title, which a window manager cuts on a narrow box ("Done.").
    if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
        const QFontMetrics titleFont(QApplication::font("QMdiSubWindowTitleBar"));
        int widest = titleFont.horizontalAdvance(box.windowTitle()) + 8 * titleFont.averageCharWidth();
        for (const QString &line : box.text().split(QLatin1Char('\n')))
            widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
        const QScreen *screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen();
        const int room = screen ? screen->availableGeometry().width() * 3 / 4 : widest;
        label->setMinimumWidth(std::min(widest + 2, room));
    }
    box.exec();
    // Closing the box with its close button or Escape counts as the escape
    // button's answer; a lone OK box answers OK either way.
    QAbstractButton *clicked = box.clickedButton();
    for (const ButtonChoice &c : choices) {
        if (clicked == box.button(c.button))
            return c.answer;
    }
    return choices.size() > 1 ? choices.back().answer : MsgBox::Ok;
}

QString QtPlatform::inputBox(const QString &prompt, const QString &title, const QString &proposed)
{
    if (m_ended)
        return {};
    bool ok = false;
    const QString text = QInputDialog::getText(dialogParent(), titleOrDefault(title),
                                               toDisplayLineBreaks(prompt), QLineEdit::Normal,
                                               proposed, &ok);
    return ok ? text : QString();
}

namespace {

// The open dialog, which takes a typed name of a file that is not there as
// it takes any other, several at once: such a file is queued, and its check
// says it is missing. (Qt's own dialog refuses it with "File not found"; a
// desktop's native dialog decides for itself.)
class OpenFilesDialog : public QFileDialog
{
public:
    using QFileDialog::QFileDialog;
    QStringList chosen;

    // The names in the dialog's name box, as Qt's dialog reads them: one
    // name, or several each in double quotes; relative to the folder shown.
    QStringList typedNames(const QString &text) const
    {
        QStringList names;
        if (!text.contains(QLatin1Char('"'))) {
            names.append(text);
        } else {
            const QStringList parts = text.split(QLatin1Char('"'));
            for (qsizetype i = 1; i < parts.size(); i += 2) {
                if (!parts.at(i).isEmpty())
                    names.append(parts.at(i));
            }
        }
        for (QString &name : names) {
            if (!QFileInfo(name).isAbsolute())
                name = directory().absoluteFilePath(name);
        }
        return names;
    }

    void accept() override
    {
        const auto *names = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (names && !names->text().trimmed().isEmpty()) {
            // The dialog keeps the full path of a file chosen in another
            // folder, and shows its name alone; a typed name of a file that
            // is not there it drops.
            const QStringList selected = selectedFiles();
            QStringList files;
            for (const QString &typed : typedNames(names->text())) {
                const QString name = QFileInfo(typed).fileName();
                const auto known = std::find_if(selected.cbegin(), selected.cend(), [&](const QString &file) {
                    return QFileInfo(file).fileName() == name;
                });
                files.append(known != selected.cend() ? *known : typed);
            }
            // A folder among the names is entered, as Qt's dialog does.
            const bool folder = std::any_of(files.cbegin(), files.cend(),
                                            [](const QString &file) { return QFileInfo(file).isDir(); });
            if (!folder) {
                chosen = files;
                QDialog::accept();
                return;
            }
        }
        QFileDialog::accept();
    }
};

} // namespace

QStringList QtPlatform::openFileNames(QWidget *parent, const QString &title, const QString &startIn,
                                      const QString &filter)
{
    if (m_ended)
        return {};
    OpenFilesDialog dialog(parent, title, startIn, filter);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.chosen.isEmpty() ? dialog.selectedFiles() : dialog.chosen;
}

QString QtPlatform::saveFileName(QWidget *parent, const QString &title, const QString &startIn,
                                 const QString &filter)
{
    if (m_ended)
        return {};
    // The overwrite question is the caller's, in the product's own words.
    return QFileDialog::getSaveFileName(parent, title, startIn, filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

QString QtPlatform::chooseFolder(QWidget *parent, const QString &prompt)
{
    if (m_ended)
        return {};
    return QFileDialog::getExistingDirectory(parent, prompt, QString(), QFileDialog::ShowDirsOnly);
}

namespace {

// Starts a program that outlives this one, its arguments passed as the bytes
// they stand for (a file name that is not UTF-8 reaches it unchanged). True
// once the program is running; false when it could not be started.
bool startDetachedNative(const QString &program, const QStringList &arguments)
{
    QList<QByteArray> native{nativePath(program)};
    for (const QString &a : arguments)
        native << nativePath(a);
    std::vector<char *> argv;
    for (QByteArray &a : native)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The grandchild reports a failed exec through a pipe that a successful
    // one closes; the child only forks it and ends, so nothing is left to reap.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::execvp(argv[0], argv.data());
            const int error = errno;
            [[maybe_unused]] const ssize_t n = ::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n = 0;
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

} // namespace

bool QtPlatform::startProcess(const QString &program, const QStringList &arguments)
{
    if (m_ended)
        return false;
    return startDetachedNative(program, arguments);
}

bool QtPlatform::openUrl(const QUrl &url)
{
    if (m_ended)
        return false;
    return QDesktopServices::openUrl(url);
}

// The freedesktop file manager interface selects the file in its folder
// (Nautilus, Dolphin, Nemo, Thunar, Caja, ...), called on the session bus:
// the file's URL travels as one string, whatever characters its name holds.
bool QtPlatform::showInFolder(const QString &path)
{
    if (m_ended)
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{QString::fromLatin1(urlOfLocalPath(path).toEncoded())} << QString();
        const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
        return reply.type() == QDBusMessage::ReplyMessage;
    }
    return false;
}

void QtPlatform::copyToClipboard(const QString &text, const QStringList &paths)
{
    if (m_ended)
        return;
    const ClipboardContent content = clipboardContent(text, paths);
    auto *data = new QMimeData;
    if (hasUndecodedBytes(text))
        data->setData(QStringLiteral("text/plain"), content.text);
    else
        data->setText(text);
    if (!content.urls.isEmpty())
        data->setUrls(content.urls);
    QGuiApplication::clipboard()->setMimeData(data);
}

QString QtPlatform::findProgram(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

// The Exec line of the entry's [Desktop Entry] group.
QString QtPlatform::desktopEntryExec(const QString &desktopId)
{
    const QString entry = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopId);
    QFile file(entry);
    if (entry.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.startsWith(QLatin1String("Exec=")))
            return line.mid(5);
    }
    return {};
}

// Asks the desktop's own configuration through xdg-mime, waiting at most two
// seconds: a desktop that does not answer has no default to offer.
QString QtPlatform::defaultApplicationFor(const QString &mimeType)
{
    if (m_ended)
        return {};
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty())
        return {};
    QProcess query;
    query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), mimeType});
    if (!query.waitForFinished(2000)) {
        query.kill();
        query.waitForFinished(500);
        return {};
    }
    return QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
}

QString QtPlatform::getSetting(const QString &application, const QString &section, const QString &key,
                               const QString &defaultValue)
{
    QSettings settings(application, section);
    return settings.value(key, defaultValue).toString();
}

void QtPlatform::saveSetting(const QString &application, const QString &section, const QString &key,
                             const QString &value)
{
    QSettings settings(application, section);
    settings.setValue(key, value);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        qWarning("Vardenix: could not write the setting %s to %s", qPrintable(key),
                 qPrintable(settings.fileName()));
}

void QtPlatform::doEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtPlatform::pause(int ms)
{
    if (m_ended)
        return;
    QEventLoop loop;
    QTimer::singleShot(std::max(ms, 0), &loop, &QEventLoop::quit);
    loop.exec();
}

qint64 QtPlatform::clockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void QtPlatform::endApplication()
{
    if (m_ended)
        return;
    m_ended = true;
    // Every window goes at once; the handler that is still running stops at
    // its next step, and the event loop then returns from exec().
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows)
        w->hide();
    QCoreApplication::exit(0);
}

} // namespace vardenix
