// The window on a real desktop: readable under a dark colour scheme, every
// file chosen in the open dialog queued as itself, the hourglass over a
// column divider, the error report's address kept whole, and the menu of a
// list's items.
#include "app/Colors.h"
#include "app/Form1.h"
#include "app/Splash.h"
#include "lists/ListView.h"
#include "platform/ProductInfo.h"
#include "qtplatform/QtPlatform.h"
#include "report/ErrorReport.h"
#include "ListSupport.h"
#include "ScriptedPlatform.h"
#include "TestSupport.h"
#include "WindowFixture.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QtTest>

using namespace vardenix;
using namespace vardenix::test;

namespace {

// A dark colour scheme, as qt6ct's "darker" gives one.
QPalette darkPalette()
{
    // Only nine roles are set; every other role keeps the default of a fresh QPalette, so the
    // measured widgets draw with these colours and the defaults.
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::AlternateBase, QColor(0x2a, 0x2a, 0x2a));
    p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Highlight, QColor(0x3d, 0x6d, 0xa5));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

// The contrast of a rendered widget's text: between its most common colour
// (the background) and the colour that stands out from it the most.
double renderedContrast(QWidget *widget, QRect area = {})
{
    // grab() paints the widget off screen through its style and palette, so the measure covers the
    // colours actually drawn and not just the palette's values.
    QImage image = widget->grab().toImage();
    // A default, null rectangle measures the whole widget; a given one keeps only that part, such
    // as the strip holding a frame's title.
    if (!area.isNull())
        image = image.copy(area);
    // Pixels are counted by colour with alpha forced opaque, so two pixels differing only in
    // transparency count as one colour.
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    }
    // The background is the colour with the largest count; on a tie the first one the hash yields
    // stays, since only a strictly larger count replaces it.
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    // Starting at 1.0 means an image of a single colour reports 1.0 and fails any threshold above
    // it; every other colour is then compared with the background and the largest ratio wins.
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrastRatio(QColor(background), QColor(it.key())));
    return best;
}

} // namespace

// Each test builds the window through a shared fixture, mostly against a scripted platform that
// records calls; some tests use the real Qt platform to drive real dialogs.
class TestDesktop : public QObject
{
    Q_OBJECT
public:
    // initMain runs before QTEST_MAIN creates the application. The attribute makes dialogs Qt's
    // own widgets, so the tests can find the file dialog's "fileNameEdit" box and the message
    // box's label.
    static void initMain() { QApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

private Q_SLOTS:
    // Runs before each test; the application palette is saved here so cleanup can put it back
    // after tests that replace it.
    void init();
    void cleanup();

    void darkPaletteKeepsEveryTextReadable();
    void lightPaletteKeepsTheDesktopsButtonText();
    void filesFromAnotherFolderAreQueuedAsTheirFullPath();
    void realDialogQueuesATypedPathFromAnotherFolder();
    void realDialogQueuesTypedNamesOfMissingFiles();
    void dividerShowsTheHourglassDuringARun();
    void errorReportKeepsTheAddressOnItsLine();
    void itemMenuOffersItsEntriesPerList();
    void itemMenuEntriesUseThePlatform();
    void menuKeyOpensTheMenuOnTheCurrentItem();

private:
    WindowFixture m_fx;
    // Bound to members of m_fx at construction; declared after m_fx so the fixture already exists
    // when the references are made.
    ScriptedPlatform &m_platform = m_fx.platform;
    std::unique_ptr<Form1> &m_form = m_fx.form;
    // The application palette as it was before the current test.
    QPalette m_palette;
};

void TestDesktop::init()
{
    m_palette = QApplication::palette();
    m_fx.init(false);
}

void TestDesktop::cleanup()
{
    // Restored first so a palette set by one test never leaks into the next.
    QApplication::setPalette(m_palette);
    m_fx.cleanup();
}

void TestDesktop::darkPaletteKeepsEveryTextReadable()
{
    // Set before the window opens, so the form is built under the dark scheme.
    QApplication::setPalette(darkPalette());
    Form1 &form = m_fx.openWindow();
    form.ListView1->append(QStringLiteral("/data/a file.xml"));
    // The item is appended and flushed before showing, so the list's measured viewport has a row
    // of text in it.
    form.ListView1->listModel()->flush();
    form.show();
    // Waiting for exposure makes sure the window is laid out before its widgets are grabbed.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Measured: the caption of a button, the frame's title, the option, a list.
    QVERIFY2(renderedContrast(form.PushButton4) >= 4.5, "button caption");
    // Only the top 14 pixels of the frame are measured, where the title is drawn; the whole frame
    // would also take in its child widgets.
    QVERIFY2(renderedContrast(form.Frame1, QRect(0, 0, form.Frame1->width(), 14)) >= 4.5, "frame title");
    QVERIFY2(renderedContrast(form.Check1) >= 4.5, "option text");
    QVERIFY2(renderedContrast(form.ListView1->viewport()) >= 4.5, "list item");
    // The button keeps a white background even under the dark scheme, so its caption's contrast
    // above is measured against white.
    QCOMPARE(form.PushButton4->palette().color(QPalette::Button), QColor(Qt::white));
    // The splash's option, on its white strip.
    Splash splash(m_fx.platform, m_fx.dir->path());
    // The splash is never shown, so its option gets its preferred size here before being grabbed.
    splash.Check1->resize(splash.Check1->sizeHint());
    // The check box indicator plus 6 pixels are skipped, so the box's outline does not count and
    // only the caption's pixels are measured.
    const int text = splash.Check1->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 6; // past the box
    QVERIFY2(renderedContrast(splash.Check1, QRect(text, 0, splash.Check1->width() - text, splash.Check1->height()))
                 >= 4.5,
             "splash option");
    // For a person to look at: VARDENIX_SCREENSHOTS=FOLDER keeps the picture.
    const QString shots = qEnvironmentVariable("VARDENIX_SCREENSHOTS");
    // Without the environment variable no picture is written.
    if (!shots.isEmpty())
        QVERIFY(form.grab().save(shots + QStringLiteral("/dark-palette.png")));
}

void TestDesktop::lightPaletteKeepsTheDesktopsButtonText()
{
    // Starts from the current palette and sets two distinctive colours; the form must pass both
    // through unchanged, unlike the button background it overrides in the dark test.
    QPalette light = QApplication::palette();
    light.setColor(QPalette::ButtonText, QColor(0x00, 0x00, 0x80));
    light.setColor(QPalette::WindowText, QColor(0x20, 0x20, 0x20));
    QApplication::setPalette(light);
    Form1 &form = m_fx.openWindow();
    QCOMPARE(form.PushButton4->palette().color(QPalette::ButtonText), QColor(0x00, 0x00, 0x80));
    QCOMPARE(form.Frame1->palette().color(QPalette::WindowText), QColor(0x20, 0x20, 0x20));
}

void TestDesktop::filesFromAnotherFolderAreQueuedAsTheirFullPath()
{
    Form1 &form = m_fx.openWindow();
    // The file from "two" sits between two files from "one", so the expected order shows the list
    // keeps the dialog's order and does not group by folder.
    const QString a = writeTestFile(m_fx.dir->path(), QStringLiteral("one/a.xml"), "<a/>");
    const QString b = writeTestFile(m_fx.dir->path(), QStringLiteral("two/b.xml"), "<b/>");
    const QString c = writeTestFile(m_fx.dir->path(), QStringLiteral("one/c.xml"), "<c/>");
    // The scripted platform answers the next open-files request, made by PushButton5, with these
    // three full paths.
    m_platform.expectOpenFileNames({a, b, c});
    form.PushButton5->click();
    QCOMPARE(listItems(form.ListView1), (QStringList{a, b, c}));
}

void TestDesktop::realDialogQueuesATypedPathFromAnotherFolder()
{
    const QString a = writeTestFile(m_fx.dir->path(), QStringLiteral("pick/a.xml"), "<a/>");
    const QString b = writeTestFile(m_fx.dir->path(), QStringLiteral("elsewhere/b.xml"), "<b/>");
    // The real platform shows a real QFileDialog; the form is built directly on it instead of
    // through the fixture.
    QtPlatform real;
    Form1 form(real, m_fx.options());
    // The callback receives the modal widget once it appears, while click() below is still blocked
    // in the dialog.
    whenModalAppears([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        QVERIFY(dialog);
        // The dialog opens in "pick" while b lives in "elsewhere": a is typed as a bare name and b
        // as its absolute path, both quoted in the dialog's multi-name form.
        dialog->setDirectory(m_fx.dir->path() + QStringLiteral("/pick"));
        auto *names = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(names);
        acceptUntilClosed(dialog, [names, b] { names->setText(QStringLiteral("\"a.xml\" \"%1\"").arg(b)); });
    });
    form.PushButton5->click();
    QCOMPARE(listItems(form.ListView1), (QStringList{a, b}));
}

// A typed name of a file that is not there is queued like any other, alone
// or beside existing ones; its check says it is missing.
void TestDesktop::realDialogQueuesTypedNamesOfMissingFiles()
{
    const QString a = writeTestFile(m_fx.dir->path(), QStringLiteral("pick/a.xml"), "<a/>");
    const QString folder = m_fx.dir->path() + QStringLiteral("/pick");
    QtPlatform real;
    Form1 form(real, m_fx.options());
    // Two rounds on the same form: one missing name alone, then a quoted list mixing an existing
    // file with two missing ones. Items accumulate, so the final list holds four entries.
    for (const QString &typed : {QStringLiteral("gone.xml"), QStringLiteral("\"a.xml\" \"gone.xml\" \"also gone.xml\"")}) {
        whenModalAppears([&](QWidget *w) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            QVERIFY(dialog);
            dialog->setDirectory(folder);
            auto *names = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(names);
            // Typed, as a person types: into the name box, which has the
            // focus (the dialog rewrites the box with its selection otherwise).
            dialog->activateWindow();
            // Activation is asynchronous, so the check is retried until it holds or times out.
            QTRY_VERIFY(dialog->isActiveWindow());
            names->setFocus(Qt::OtherFocusReason);
            QTRY_VERIFY(names->hasFocus());
            acceptUntilClosed(dialog, [names, typed] { names->setText(typed); });
        });
        form.PushButton5->click();
    }
    // Missing names are resolved against the dialog's folder like existing ones, and "also
    // gone.xml" keeps its space.
    QCOMPARE(listItems(form.ListView1),
             (QStringList{folder + QStringLiteral("/gone.xml"), a, folder + QStringLiteral("/gone.xml"),
                          folder + QStringLiteral("/also gone.xml")}));
}

void TestDesktop::dividerShowsTheHourglassDuringARun()
{
    Form1 &form = m_fx.openWindow();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QString file = writeTestFile(m_fx.dir->path(), QStringLiteral("a.xml"), "<a/>");
    // The same file is queued twice, giving the run two items to process.
    form.ListView1->append(file);
    form.ListView1->append(file);
    QHeaderView *header = form.ListView2->header();
    // The point is one pixel inside the right edge of the first section, halfway down the header:
    // on the divider between the first two columns.
    const QPoint divider(header->sectionViewportPosition(0) + header->sectionSize(0) - 1, header->height() / 2);
    // Over the divider before the run: the header's own resize pointer.
    QTest::mouseMove(header->viewport(), divider);
    // A buttonless MouseMove is also delivered straight to the viewport; sendEvent handles it at
    // once, so the cursor read next reflects it.
    QMouseEvent before(QEvent::MouseMove, QPointF(divider), QPointF(header->viewport()->mapToGlobal(divider)),
                       Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(header->viewport(), &before);
    QCOMPARE(header->cursor().shape(), Qt::SplitHCursor);

    Qt::CursorShape during = Qt::ArrowCursor;
    // The zero-delay timer fires when the event loop next runs, which the test expects inside the
    // run; it repeats the move and records the cursor shown then.
    QTimer::singleShot(0, &form, [&] {
        QMouseEvent move(QEvent::MouseMove, QPointF(divider), QPointF(header->viewport()->mapToGlobal(divider)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(header->viewport(), &move);
        during = header->cursor().shape();
    });
    // Scripted answer to the message at the end of the run, so the click returns without a person.
    m_platform.expectMessageBox(MsgBox::Ok); // "Done."
    form.PushButton4->click();
    QCOMPARE(during, Qt::WaitCursor);
    // Once the click returns the run is over, and the header must no longer show the wait cursor.
    QVERIFY(header->cursor().shape() != Qt::WaitCursor); // given back after the run
}

void TestDesktop::errorReportKeepsTheAddressOnItsLine()
{
    QtPlatform real;
    const QString text = errorReportText(QStringLiteral("Out of memory"),
                                         handlerTag(QStringLiteral("Form1"), QStringLiteral("PushButton4_Click")), 110);
    // The line ending in the support address, which must stay on one line in the box.
    const QString lastLine = QStringLiteral("Please email screenshot of this message to ") + supportAddress();
    int labelWidth = 0;
    int lineWidth = 0;
    whenModalAppears([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        labelWidth = label->width();
        // Measured with the label's own font, the width this line needs to fit unbroken.
        lineWidth = label->fontMetrics().horizontalAdvance(lastLine);
        // Clicking OK lets messageBox below return.
        box->button(QMessageBox::Ok)->click();
    });
    // The real platform shows a real QMessageBox; the callback measures it before it closes.
    real.messageBox(text, MsgBox::OkOnly | MsgBox::Exclamation, QStringLiteral("Application Error"));
    // A label at least as wide as the line means the address does not wrap; on failure both widths
    // are printed.
    QVERIFY2(labelWidth >= lineWidth, qPrintable(QStringLiteral("%1 < %2").arg(labelWidth).arg(lineWidth)));
}

void TestDesktop::itemMenuOffersItsEntriesPerList()
{
    Form1 &form = m_fx.openWindow();
    // Position 1 is the first item: positions count from 1, as the keyboard test shows with model
    // index 1 at position 2.
    for (ListView *list : {form.ListView1, form.ListView2, form.ListView3}) {
        list->append(QStringLiteral("/data/a.xml"));
        form.showItemMenu(list, 1, QPoint(10, 10));
        QVERIFY(form.itemMenu());
        QStringList names;
        for (QAction *a : form.itemMenu()->actions()) {
            // Separators have no names and are left out of the comparison.
            if (!a->isSeparator())
                names.append(a->objectName());
        }
        // The third list adds two entries for an item's error, OpenAtError and CopyError.
        if (list == form.ListView3)
            QCOMPARE(names, (QStringList{QStringLiteral("Open"), QStringLiteral("OpenAtError"),
                                         QStringLiteral("ShowInFolder"), QStringLiteral("CopyPath"),
                                         QStringLiteral("CopyError")}));
        else
            QCOMPARE(names, (QStringList{QStringLiteral("Open"), QStringLiteral("ShowInFolder"),
                                         QStringLiteral("CopyPath")}));
        // Closed so the next list opens its own menu.
        form.itemMenu()->close();
    }
}

void TestDesktop::itemMenuEntriesUseThePlatform()
{
    Form1 &form = m_fx.openWindow();
    // A file named like the description, beside the file its name starts
    // with: the menu acts on the item's own file, never on a name cut from
    // the item's text.
    const QString evil = QStringLiteral("evil - Your XML Document failed to load.xml");
    const QString bad = writeTestFile(m_fx.dir->path(), QStringLiteral("docs/") + evil, "<a>\n  <b></a>");
    const QString cut = writeTestFile(m_fx.dir->path(), QStringLiteral("docs/evil"), "<a/>");
    // The shorter path is what cutting the item's text at " - " would give, and it exists, so
    // acting on a cut name would reach a real, different file.
    QVERIFY(cut.size() < bad.size());
    // The desktop's text editor is gedit, which takes +LINE:COLUMN.
    m_platform.setDefaultApplication(QStringLiteral("text/plain"), QStringLiteral("org.gnome.gedit.desktop"));
    m_platform.setDesktopEntry(QStringLiteral("org.gnome.gedit.desktop"), QStringLiteral("gedit %U"));
    m_platform.setProgram(QStringLiteral("gedit"), QStringLiteral("/usr/bin/gedit"));

    // Each call opens a new menu on the first item of the third list, finds the entry by object
    // name, triggers it and closes the menu.
    const auto trigger = [&](const char *name) {
        form.showItemMenu(form.ListView3, 1, QPoint(10, 10));
        QAction *action = form.itemMenu()->findChild<QAction *>(QLatin1String(name));
        QVERIFY(action);
        action->trigger();
        form.itemMenu()->close();
    };
    // Checked with and without the description in the item: the menu reads
    // the check's record either way, and checks nothing again (the file is
    // gone by the time the menu is used).
    for (const bool described : {false, true}) {
        // The option decides whether the item shows the description after the path, giving for
        // example bad + " - " when described.
        form.Check1->setChecked(described);
        form.ListView1->clear();
        form.ListView1->append(bad);
        // Answers the message shown at the end of the run.
        m_platform.expectMessageBox();
        form.PushButton4->click();
        VERIFY_SCRIPT_FOLLOWED(m_platform);
        QCOMPARE(form.ListView3->count(), 1);
        const QString expectedText = described ? bad + QStringLiteral(" - ") : bad;
        QVERIFY(form.ListView3->text(1).startsWith(expectedText));
        // Moving the file away means any new check would fail; every call below must still use the
        // path recorded by the run.
        QFile::rename(bad, bad + QStringLiteral(".moved"));

        // Three services are scripted in order; the two copy entries go to the clipboard and are
        // recorded as well, giving five calls.
        m_platform.expectOpenUrl().expectStartProcess().expectShowInFolder();
        trigger("Open");
        trigger("OpenAtError");
        trigger("ShowInFolder");
        trigger("CopyPath");
        trigger("CopyError");
        const QList<PlatformCall> calls = m_platform.calls();
        QCOMPARE(calls.size(), 5);
        QCOMPARE(calls[0].text, QUrl::fromLocalFile(bad).toString());
        QCOMPARE(calls[1].text, QStringLiteral("/usr/bin/gedit"));
        QCOMPARE(calls[1].arguments, (QStringList{QStringLiteral("+2:6"), bad}));
        QCOMPARE(calls[2].text, bad);
        QCOMPARE(calls[3].kind, QStringLiteral("clipboard"));
        QCOMPARE(calls[3].text, bad);
        QCOMPARE(calls[3].arguments, QStringList{bad}); // the file itself, for a file manager
        QVERIFY(calls[4].text.startsWith(QLatin1String("Your XML Document failed to load")));
        // The copied error uses CRLF line endings.
        QVERIFY(calls[4].text.contains(QLatin1String("Line #: 2\r\n")));
        QVERIFY(calls[4].text.endsWith(QStringLiteral("Document URL: ") + bad));
        VERIFY_SCRIPT_FOLLOWED(m_platform);
        // Moved back so the second round checks the same file again.
        QFile::rename(bad + QStringLiteral(".moved"), bad);
    }

    // A service that fails says so.
    m_platform.expectOpenUrl(false).expectMessageBox();
    trigger("Open");
    QVERIFY(m_platform.messageTexts().value(0).contains(QLatin1String("could not be opened")));
    VERIFY_SCRIPT_FOLLOWED(m_platform);

    // Where the desktop's application for XML files and folders is this
    // program, Open goes to the text editor, and Show in Folder to a file
    // manager found on the system; without one, it says so.
    m_platform.setDefaultApplication(QStringLiteral("application/xml"), desktopEntryId());
    m_platform.setDefaultApplication(QStringLiteral("inode/directory"), desktopEntryId());
    m_platform.setProgram(QStringLiteral("thunar"), QStringLiteral("/usr/bin/thunar"));
    // Three calls: Open starts the editor, the folder service fails, then the file manager is
    // started, which is why the third call holds it.
    m_platform.expectStartProcess().expectShowInFolder(false).expectStartProcess();
    trigger("Open");
    trigger("ShowInFolder");
    QCOMPARE(m_platform.calls()[0].text, QStringLiteral("/usr/bin/gedit"));
    // Without an error position, the editor gets only the file, no line and column.
    QCOMPARE(m_platform.calls()[0].arguments, QStringList{bad});
    QCOMPARE(m_platform.calls()[2].text, QStringLiteral("/usr/bin/thunar"));
    // The file manager gets the file's folder, not the file.
    QCOMPARE(m_platform.calls()[2].arguments, QStringList{QFileInfo(bad).absolutePath()});
    VERIFY_SCRIPT_FOLLOWED(m_platform);
    // An empty path means no file manager is found on the system.
    m_platform.setProgram(QStringLiteral("thunar"), QString());
    m_platform.expectShowInFolder(false).expectMessageBox();
    trigger("ShowInFolder");
    QVERIFY(m_platform.messageTexts().value(0).contains(QLatin1String("no file manager is set up")));
}

void TestDesktop::menuKeyOpensTheMenuOnTheCurrentItem()
{
    Form1 &form = m_fx.openWindow();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.ListView2->append(QStringLiteral("/data/one.xml"));
    form.ListView2->append(QStringLiteral("/data/two.xml"));
    form.ListView2->listModel()->flush();
    form.ListView2->setCurrentIndex(form.ListView2->listModel()->index(1));
    // A keyboard reason with the point at the origin: the menu must follow the current item, not
    // the point.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(0, 0), form.ListView2->mapToGlobal(QPoint(0, 0)));
    QApplication::sendEvent(form.ListView2->viewport(), &key);
    QVERIFY(form.itemMenu());
    QTRY_VERIFY(form.itemMenu()->isVisible());
    // Model index 1 is reported as position 2.
    QCOMPARE(form.ListView2->selectedPosition(), 2);
    form.itemMenu()->close();
    // Shift+F10, the desktops' other key for it.
    QMenu *byMenuKey = form.itemMenu();
    form.ListView2->setCurrentIndex(form.ListView2->listModel()->index(0));
    QTest::keyClick(form.ListView2, Qt::Key_F10, Qt::ShiftModifier);
    QVERIFY(form.itemMenu() != byMenuKey);
    QTRY_VERIFY(form.itemMenu()->isVisible());
    QCOMPARE(form.ListView2->selectedPosition(), 1);
    form.itemMenu()->close();
    // Over no item, no menu.
    form.ListView1->clear();
    // The cleared list has no item under (5, 5), so a mouse request there must open nothing.
    QContextMenuEvent empty(QContextMenuEvent::Mouse, QPoint(5, 5), form.ListView1->viewport()->mapToGlobal(QPoint(5, 5)));
    QMenu *before = form.itemMenu();
    QApplication::sendEvent(form.ListView1->viewport(), &empty);
    // The pointer is unchanged, so no new menu was made.
    QCOMPARE(form.itemMenu(), before);
}

// QTEST_MAIN creates the application after calling initMain; the moc include is needed because the
// Q_OBJECT class is declared in this file.
QTEST_MAIN(TestDesktop)

#include "tst_desktop.moc"
