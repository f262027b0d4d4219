// The platform layer: the real Qt dialogs and settings, and the scripted
// stand-in that tests rely on to catch dialogs nobody expected.
#include "paths/NativePath.h"
#include "qtplatform/QtPlatform.h"
#include "ScriptedPlatform.h"
#include "TestSupport.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QInputDialog>
#include <QLabel>
#include <QMimeData>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QAccessible>
#include <QtTest>

using namespace vardenix;
using namespace vardenix::test;

// Each slot runs against one TemporarySettings, made once in initTestCase and wiped after every
// test by cleanup, so a setting written by one test never becomes a value that the next test
// reads.
class TestPlatform : public QObject
{
    Q_OBJECT
public:
    // Qt's own file dialogs, which tests can drive, never the desktop's.
    static void initMain() { QApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void lineBreaksShowAsTheTextsMeanThem_data();
    void lineBreaksShowAsTheTextsMeanThem();
    void realMessageBoxShowsTextIconTitleAndAnswers_data();
    void realMessageBoxShowsTextIconTitleAndAnswers();
    void realInputBoxReturnsTextOrEmptyOnCancel();
    void settingsReadDefaultsAndWritesReachTheDiskAtOnce();
    void scriptedLayerCatchesUnexpectedAndUnusedDialogs();
    void noDialogAppearsAfterTheApplicationEnded();
    void startedProgramGetsTheBytesOfItsArguments();
    void clipboardHoldsANamesBytesAndTheFileItself();
    void showInFolderHandsTheFileManagerOneItemWhateverItsName();

private:
    // Made once for the whole case. The settings test opens its file() directly to see what
    // saveSetting wrote on disk.
    std::unique_ptr<TemporarySettings> m_settings;
};

void TestPlatform::initTestCase()
{
    m_settings = std::make_unique<TemporarySettings>();
}

void TestPlatform::cleanup()
{
    // Passes when no top-level widget is left, or when none of those left is modal. A dialog that
    // a test leaves open fails here instead of blocking the tests after it.
    QVERIFY(QApplication::topLevelWidgets().isEmpty() || !QApplication::activeModalWidget());
    m_settings->wipe();
}

void TestPlatform::lineBreaksShowAsTheTextsMeanThem_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // A CR LF pair becomes one LF. Each bare CR becomes an LF of its own, so "a\r\rb" shows an
    // empty line between a and b.
    QTest::newRow("CR LF") << QStringLiteral("a\r\nb") << QStringLiteral("a\nb");
    QTest::newRow("two bare CRs make one empty line") << QStringLiteral("a\r\rb") << QStringLiteral("a\n\nb");
    QTest::newRow("LF stays") << QStringLiteral("a\nb") << QStringLiteral("a\nb");
    QTest::newRow("report shape") << QStringLiteral("d\r\nt at line 1\r\rP")
                                  << QStringLiteral("d\nt at line 1\n\nP");
}

void TestPlatform::lineBreaksShowAsTheTextsMeanThem()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(toDisplayLineBreaks(text), shown);
}

void TestPlatform::realMessageBoxShowsTextIconTitleAndAnswers_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("click");
    QTest::addColumn<int>("answer");
    // The raw style value 48 is passed as a number, not built from MsgBox flags. It must show the
    // warning icon and answer Ok.
    QTest::newRow("error report style 48") << 48 << int(QMessageBox::Warning) << int(QMessageBox::Ok)
                                           << MsgBox::Ok;
    QTest::newRow("yes/no, no") << (MsgBox::YesNo | MsgBox::Question) << int(QMessageBox::Question)
                                << int(QMessageBox::No) << MsgBox::No;
    QTest::newRow("yes/no, yes") << MsgBox::YesNo << int(QMessageBox::NoIcon) << int(QMessageBox::Yes)
                                 << MsgBox::Yes;
    // A click of -1 makes the handler press Escape instead of a button. A Yes/No box closed that
    // way must answer No.
    QTest::newRow("closed with Escape") << MsgBox::YesNo << int(QMessageBox::NoIcon) << -1 << MsgBox::No;
}

void TestPlatform::realMessageBoxShowsTextIconTitleAndAnswers()
{
    QFETCH(int, style);
    QFETCH(int, icon);
    QFETCH(int, click);
    QFETCH(int, answer);

    QtPlatform platform;
    QString seenText;
    QString seenTitle;
    QString readName;
    QString readDescription;
    int seenIcon = -1;
    // The handler runs while messageBox is blocked in the box. It records what the box shows and
    // then has to close the box itself, by Escape or a button; otherwise the call below never
    // returns.
    whenModalAppears([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        seenText = box->text();
        seenTitle = box->windowTitle();
        seenIcon = box->icon();
        // What a screen reader reads: the title, then the text.
        QAccessibleInterface *read = QAccessible::queryAccessibleInterface(box);
        readName = read->text(QAccessible::Name);
        readDescription = read->text(QAccessible::Description);
        // Room for the title, whatever the text ("Done.").
        const auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        // The label must be wider than the title in pixels, so the title is not cut off even when
        // the text is as short as "Done.".
        QVERIFY(label && label->minimumWidth() > box->fontMetrics().horizontalAdvance(box->windowTitle()));
        if (click < 0)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->button(QMessageBox::StandardButton(click))->click();
    });
    const int got = platform.messageBox(QStringLiteral("one <b>two</b>\r\nthree\r\rfour"), style);
    QCOMPARE(got, answer);
    QCOMPARE(seenText, QStringLiteral("one <b>two</b>\nthree\n\nfour"));
    QCOMPARE(seenTitle, QStringLiteral("Vardenix"));
    // The accessible name must be the title and the description the converted text, in that order,
    // as a screen reader reads them.
    QCOMPARE(readName, seenTitle);
    QCOMPARE(readDescription, seenText);
    QCOMPARE(seenIcon, icon);
}

void TestPlatform::realInputBoxReturnsTextOrEmptyOnCancel()
{
    QtPlatform platform;
    QString proposed;
    whenModalAppears([&](QWidget *w) {
        auto *dialog = qobject_cast<QInputDialog *>(w);
        QVERIFY(dialog);
        // Read before it is replaced, to prove that the third argument of inputBox reaches the
        // dialog as the proposed text.
        proposed = dialog->textValue();
        dialog->setTextValue(QStringLiteral("txt"));
        dialog->accept();
    });
    QCOMPARE(platform.inputBox(QStringLiteral("Enter file extension to load:\r\r(*)"), {},
                               QStringLiteral("xml")),
             QStringLiteral("txt"));
    QCOMPARE(proposed, QStringLiteral("xml"));

    // A rejected dialog gives an empty string, not the proposed "xml".
    whenModalAppears([](QWidget *w) { qobject_cast<QDialog *>(w)->reject(); });
    QCOMPARE(platform.inputBox(QStringLiteral("prompt"), {}, QStringLiteral("xml")), QString());
}

void TestPlatform::settingsReadDefaultsAndWritesReachTheDiskAtOnce()
{
    QtPlatform platform;
    const QString app = QStringLiteral("Tallowmere");
    const QString section = QStringLiteral("Vardenix");
    // Nothing is stored yet, because cleanup wiped the settings, so the default passed in comes
    // back.
    QCOMPARE(platform.getSetting(app, section, QStringLiteral("Extension"), QStringLiteral("xml")),
             QStringLiteral("xml"));

    platform.saveSetting(app, section, QStringLiteral("Check1"), QStringLiteral("1"));
    // The file is read straight after saveSetting, with no sync call in between, so "Check1=1" has
    // to be on disk already.
    QFile file(m_settings->file());
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(m_settings->file()));
    QVERIFY(file.readAll().contains("Check1=1"));
    QCOMPARE(platform.getSetting(app, section, QStringLiteral("Check1"), QStringLiteral("0")),
             QStringLiteral("1"));
}

void TestPlatform::scriptedLayerCatchesUnexpectedAndUnusedDialogs()
{
    ScriptedPlatform scripted;
    // With nothing expected, any dialog is a problem. takeProblems also empties the list, which is
    // why each later step sees exactly one problem of its own.
    scripted.messageBox(QStringLiteral("Surprise"), MsgBox::OkOnly);
    QStringList problems = scripted.takeProblems();
    QCOMPARE(problems.size(), 1);
    QVERIFY(problems[0].contains(QLatin1String("unexpected messageBox: Surprise")));

    scripted.expectInputBox(QStringLiteral("xml"));
    // A message box that arrives while an input box is expected is reported as the wrong kind, not
    // as unexpected.
    scripted.messageBox(QStringLiteral("Wrong kind"), MsgBox::OkOnly);
    problems = scripted.takeProblems();
    QCOMPARE(problems.size(), 1);
    QVERIFY(problems[0].contains(QLatin1String("expected a inputBox but got a messageBox")));

    // Expectations chain and are used up in order. The message box gets the scripted Yes, and the
    // leftover openUrl is reported as never having come.
    scripted.expectMessageBox(MsgBox::Yes).expectOpenUrl();
    QCOMPARE(scripted.messageBox(QStringLiteral("Open?"), MsgBox::YesNo), MsgBox::Yes);
    problems = scripted.takeProblems();
    QCOMPARE(problems, QStringList({QStringLiteral("expected a openUrl that never came")}));
}

void TestPlatform::noDialogAppearsAfterTheApplicationEnded()
{
    QtPlatform platform;
    QVERIFY(!platform.hasEnded());
    // After endApplication no box is shown. The answers are fixed: Ok for an OK-only box, No for
    // Yes/No, and an empty string for an input box.
    platform.endApplication();
    QVERIFY(platform.hasEnded());
    // Would block forever if a box were shown: nothing answers it here.
    QCOMPARE(platform.messageBox(QStringLiteral("Done."), MsgBox::OkOnly), MsgBox::Ok);
    QCOMPARE(platform.messageBox(QStringLiteral("Replace?"), MsgBox::YesNo), MsgBox::No);
    QCOMPARE(platform.inputBox(QStringLiteral("x"), {}, QStringLiteral("xml")), QString());
}

void TestPlatform::startedProgramGetsTheBytesOfItsArguments()
{
    QTemporaryDir dir;
    const QString out = dir.path() + QStringLiteral("/out");
    // A file name with a byte that is not UTF-8, as the window hands it to an editor.
    const QString name = pathFromNative("/data/caf\xe9.xml");
    QtPlatform platform;
    // "sh" becomes $0, the name becomes $1 and out becomes $2. printf writes $1 to a .part file,
    // which is then renamed, so out appears only when complete. QTRY_VERIFY polls for it because
    // the test does not wait on the process itself.
    QVERIFY(platform.startProcess(QStringLiteral("/bin/sh"),
                                  {QStringLiteral("-c"), QStringLiteral("printf '%s' \"$1\" > \"$2.part\" && mv \"$2.part\" \"$2\""),
                                   QStringLiteral("sh"), name, out}));
    QTRY_VERIFY(QFile::exists(out));
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("/data/caf\xe9.xml"));
    // A program that is not there is reported as not started.
    QVERIFY(!platform.startProcess(dir.path() + QStringLiteral("/no-such-program"), {}));
}

void TestPlatform::clipboardHoldsANamesBytesAndTheFileItself()
{
    QtPlatform platform;
    const QString name = pathFromNative("/data/caf\xe9.xml");
    platform.copyToClipboard(name, {name});
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data);
    // text/plain holds the name's native bytes as they are. The file URL percent-encodes the same
    // byte, as %E9.
    QCOMPARE(data->data(QStringLiteral("text/plain")), QByteArray("/data/caf\xe9.xml"));
    QCOMPARE(data->urls().value(0).toEncoded(), QByteArray("file:///data/caf%E9.xml"));
    // Text that is UTF-8 is plain text, and no file goes with it.
    platform.copyToClipboard(QStringLiteral("Grüße"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Grüße"));
    QVERIFY(!QGuiApplication::clipboard()->mimeData()->hasUrls());
}

namespace {

// A file manager on a session bus of the test's own: what ShowItems received.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Every ShowItems call appends its list of URIs. The test expects one call that holds one
    // item.
    QList<QStringList> received;
public Q_SLOTS:
    // The slot's name and parameters match the D-Bus method, so ExportAllSlots publishes it. The
    // startup id is ignored.
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        Q_UNUSED(startupId);
        received.append(uris);
    }
};

} // namespace

void TestPlatform::showInFolderHandsTheFileManagerOneItemWhateverItsName()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    // The test is skipped, not failed, where no dbus-daemon can be found.
    if (daemon.isEmpty())
        QSKIP("no dbus-daemon here");
    QProcess bus;
    // --print-address makes the daemon write its address as its first line. --nofork keeps it a
    // child process, so the guard's kill stops it.
    bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    QVERIFY(bus.waitForReadyRead(10000));
    const QByteArray address = bus.readLine().trimmed();
    // The guard kills the bus on every way out of the test, including a failed QVERIFY that
    // returns early.
    const auto stop = qScopeGuard([&] {
        bus.kill();
        bus.waitForFinished();
    });
    // Set before QDBusConnection::sessionBus() is first used in this process, so the connection
    // goes to the test's own bus and not to the desktop's.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    QDBusConnection session = QDBusConnection::sessionBus();
    QVERIFY(session.isConnected());
    FakeFileManager manager;
    QVERIFY(session.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                   QDBusConnection::ExportAllSlots));
    // The object is registered first, then the service name is taken. A call that showInFolder
    // sends to the file manager's name then reaches FakeFileManager.
    QVERIFY(session.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    QtPlatform platform;
    const QString path = pathFromNative("/data/dir,x/in \xe9.xml");
    QVERIFY(platform.showInFolder(path));
    QCOMPARE(manager.received.size(), 1);
    QCOMPARE(manager.received[0].size(), 1); // one item: the comma splits nothing
    QCOMPARE(localPathOfUrl(QUrl::fromEncoded(manager.received[0][0].toLatin1())), path);
}

QTEST_MAIN(TestPlatform)

#include "tst_platform.moc"
