// The main window: its controls against the control table, the start-up
// sequence, the optional skin and hand pointer, the list edits and shutdown.
#include "app/AppFiles.h"
#include "report/ErrorReport.h"
#include "app/Form1.h"
#include "app/Twips.h"
#include "app/ProgressBar.h"
#include "lists/ListView.h"
#include "ListSupport.h"
#include "ScriptedPlatform.h"
#include "WindowFixture.h"
#include "TestSupport.h"

#include <QAccessible>
#include <QBuffer>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

using namespace vardenix;
using namespace vardenix::test;

namespace {

// A cursor file in the ICO family: the ICO writer's output with the type
// set to 2 (cursor) and the hot spot in the first entry.
QByteArray makeCursorFile(int hotX, int hotY)
{
    // The 32 by 32 image with one diagonal line gives the ICO writer something to encode. The
    // tests here read back only the cursor's shape and hot spot, never its pixels.
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int i = 0; i < 32; ++i)
        image.setPixel(i, i, qRgba(0, 0, 0, 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // If the image plugins cannot write ICO, an empty array comes back and none of the byte edits
    // below are made. Written out as HAND-M.CUR, that array is then a file the form passes over.
    if (!image.save(&buffer, "ICO"))
        return {};
    // In the ICO/CUR layout, bytes 2 and 3 hold the resource type as a little-endian word. The
    // writer's high byte is already 0, so setting the low byte to 2 marks the file as a cursor.
    bytes[2] = 2;
    // The first directory entry starts at offset 6. In a cursor, its words at offsets 10 and 12
    // are read as the hot spot's x and y. Only the low byte is written, so values from 0 to 255
    // fit.
    bytes[10] = char(hotX);
    bytes[11] = 0;
    bytes[12] = char(hotY);
    bytes[13] = 0;
    return bytes;
}

// Turns a rectangle given in twips into the pixel rectangle the form's geometry() reports, by
// passing each of the four parts through twips(). The table below can then be written in twips.
QRect twipRect(int left, int top, int width, int height)
{
    return QRect(twips(left), twips(top), twips(width), twips(height));
}

} // namespace

// Qt Test runs each private slot as a test, in declaration order, and a slot named X_data supplies
// the rows for X. init and cleanup wrap every test, so each one starts from a freshly reset
// fixture.
class TestForm1 : public QObject
{
    Q_OBJECT
public:
    // Qt's own file dialogs, which tests can drive, never the desktop's.
    static void initMain() { QApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

private Q_SLOTS:
    void init();
    void cleanup();

    void aScreenReaderTellsTheListsAndButtonsApart();
    void controlsMatchTheControlTable_data();
    void controlsMatchTheControlTable();
    void windowIsFixedWhiteCentredAndTabbedInTableOrder();
    void listsHaveTheirColumnsHintsAndFont();
    void startUpRunsItsStepsInOrder();
    void optionBoxIsRestoredFromTheSettings_data();
    void optionBoxIsRestoredFromTheSettings();
    void optionBoxStoresItsStateAtOnce();
    void withoutSkinFileNothingIsSkinned();
    void skinFileColoursFrameAndBoxThenMakesTheFiveCalls();
    void handPointerIsLoadedWhenItsFileIsThere();
    void pointerShapesFollowTheWindowValue();
    void clearButtonsEmptyOnlyTheirOwnList_data();
    void clearButtonsEmptyOnlyTheirOwnList();
    void deleteKeyAndDoubleClickRemoveTheSelectedItem();
    void removalWithNothingToRemoveIsSilent();
    void otherKeysRemoveNothing();
    void closingTheWindowEndsTheApplication();
    void closingDuringAHandlerRunsNoLaterStep();
    void fileExistsNeverFails_data();
    void fileExistsNeverFails();

private:
    // Builds a Form1 on the scripted platform. The optional callback goes into options.splash,
    // which is called from inside the constructor partway through start-up, so it can look at a
    // half-built window.
    std::unique_ptr<Form1> makeForm(std::function<void(Form1 &)> splash = {});
    // Appends each text, then flushes the list's model so that counts and selections read
    // afterwards already include the new items.
    void fill(ListView *list, const QStringList &items);

    // Holds the scripted platform, the options and the application folder. It is reset by init and
    // torn down by cleanup.
    WindowFixture m_fx;
    // m_fx must stay declared above this reference, since members are initialised in declaration
    // order and the reference binds to m_fx's platform.
    ScriptedPlatform &m_platform = m_fx.platform;
};

void TestForm1::init()
{
    // Each test makes the windows it looks at.
    m_fx.init(false);
}

// Qt Test calls this after every test function, also after a failed check has returned early, so
// the fixture never carries over.
void TestForm1::cleanup()
{
    m_fx.cleanup();
}

std::unique_ptr<Form1> TestForm1::makeForm(std::function<void(Form1 &)> splash)
{
    // Starts from a fresh copy of the fixture's options each time, so a splash callback given for
    // one form never reaches the next.
    Form1::Options options = m_fx.options();
    options.splash = std::move(splash);
    return std::make_unique<Form1>(m_platform, options);
}

void TestForm1::fill(ListView *list, const QStringList &texts)
{
    for (const QString &t : texts)
        list->append(t);
    // Without this flush, the appended texts may not yet be counted when a test reads the list.
    list->listModel()->flush();
}

void TestForm1::controlsMatchTheControlTable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("geometry");

    // Each row names a control and gives the class, caption and twip rectangle it must have. The
    // row's tag is the control's name, so a failing row points straight at the control.
    auto row = [](const char *name, const char *cls, const char *caption, int l, int t, int w, int h) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(cls)
                            << QString::fromLatin1(caption) << twipRect(l, t, w, h);
    };
    // The rows follow the tab order checked in windowIsFixedWhiteCentredAndTabbedInTableOrder. The
    // lists and the progress bar have no caption, and the test reads captions only for buttons,
    // the frame and the box.
    row("ListView1", "vardenix::ListView", "", 120, 615, 7800, 1575);
    row("PushButton5", "QPushButton", "Add XML File(s)", 120, 2280, 3840, 405);
    row("PushButton3", "QPushButton", "Add All XML File(s) In Folder", 4080, 2280, 3840, 405);
    row("PushButton11", "QPushButton", "Clear List", 120, 2790, 3840, 405);
    row("PushButton7", "QPushButton", "Load Sample/Example Files", 4080, 2790, 3840, 405);
    row("PushButton4", "QPushButton", "Start Checking", 120, 4150, 7800, 405);
    row("ListView2", "vardenix::ListView", "", 120, 4680, 7800, 1575);
    row("PushButton6", "QPushButton", "Save Results", 120, 6345, 3840, 405);
    row("PushButton9", "QPushButton", "Clear List", 4080, 6345, 3840, 405);
    row("ListView3", "vardenix::ListView", "", 120, 6840, 7800, 1575);
    row("PushButton1", "QPushButton", "Save Results", 120, 8505, 3840, 405);
    row("PushButton2", "QPushButton", "Clear List", 4080, 8505, 3840, 405);
    row("Frame1", "QGroupBox", "Option For Invalid Results", 120, 3300, 7800, 735);
    // geometry() is relative to the parent widget. Check1's rectangle therefore sits inside
    // Frame1: its left of 240 twips is measured from the frame's edge, not the window's.
    row("Check1", "QCheckBox", "Show XML error message in invalid results", 240, 300, 4215, 255);
    row("ProgressBar1", "vardenix::ProgressBar", "", 120, 9030, 7800, 405);
    row("PushButton8", "QPushButton", "Help", 120, 120, 7800, 405);
}

void TestForm1::controlsMatchTheControlTable()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, caption);
    QFETCH(QRect, geometry);

    auto form = makeForm();
    // findChild matches on objectName, so each control must carry exactly the name given in the
    // table.
    auto *control = form->findChild<QWidget *>(name);
    QVERIFY2(control, qPrintable(name));
    // The meta-object class name includes the namespace, which is why the table spells out
    // vardenix::ListView and vardenix::ProgressBar.
    QCOMPARE(QString::fromLatin1(control->metaObject()->className()), className);
    QCOMPARE(control->geometry(), geometry);
    // The test uses isVisibleTo rather than isVisible because the form is never shown here. The
    // check only asks that nothing between the control and the form is hidden.
    QVERIFY(control->isVisibleTo(form.get()));
    // Only push buttons are expected in 11.25-point bold Arial on a white face. The group box and
    // check box are held to 9-point bold text further down.
    if (auto *button = qobject_cast<QPushButton *>(control)) {
        QCOMPARE(button->text(), caption);
        QCOMPARE(button->font().family(), QStringLiteral("Arial"));
        QCOMPARE(button->font().pointSizeF(), 11.25);
        QVERIFY(button->font().bold());
        QCOMPARE(button->palette().color(QPalette::Button), QColor(Qt::white));
    } else if (auto *frame = qobject_cast<QGroupBox *>(control)) {
        QCOMPARE(frame->title(), caption);
    } else if (auto *box = qobject_cast<QCheckBox *>(control)) {
        QCOMPARE(box->text(), caption);
        // The check box must be a child of the option frame, not of the window, which is also what
        // makes its rectangle frame-relative.
        QCOMPARE(box->parentWidget()->objectName(), QStringLiteral("Frame1"));
    }
    // Both the frame and the box take this branch, so each must have bold 9-point text on a white
    // window colour.
    if (qobject_cast<QGroupBox *>(control) || qobject_cast<QCheckBox *>(control)) {
        QCOMPARE(control->font().pointSizeF(), 9.0);
        QVERIFY(control->font().bold());
        QCOMPARE(control->palette().color(QPalette::Window), QColor(Qt::white));
    }
}

void TestForm1::windowIsFixedWhiteCentredAndTabbedInTableOrder()
{
    auto form = makeForm();
    QCOMPARE(form->size(), QSize(536, 637));
    // Equal minimum and maximum sizes mean the user cannot resize the window.
    QCOMPARE(form->minimumSize(), form->maximumSize());
    // The window manager is told the buttons: no maximise button.
    QVERIFY(form->windowFlags() & Qt::CustomizeWindowHint);
    QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    QCOMPARE(form->windowTitle(), QStringLiteral("Vardenix"));
    QVERIFY(!form->windowIcon().isNull());
    QCOMPARE(form->palette().color(QPalette::Window), QColor(Qt::white));
    QCOMPARE(form->font().family(), QStringLiteral("Arial"));
    QCOMPARE(form->font().pointSizeF(), 9.0);

    // Centred on the screen, outer frame included; no clamping to the screen.
    const QRect screen = form->screen()->geometry();
    const QSize outer = form->frameGeometry().size();
    // Worked example: a screen at x 0 that is 1920 wide, with an outer width of 547, gives
    // floor(1373 / 2.0) = 686. An odd difference is therefore rounded down.
    QCOMPARE(form->pos().x(), screen.x() + int(std::floor((screen.width() - outer.width()) / 2.0)));
    QCOMPARE(form->pos().y(), screen.y() + int(std::floor((screen.height() - outer.height()) / 2.0)));

    const QStringList order = {QStringLiteral("ListView1"),   QStringLiteral("PushButton5"),
                               QStringLiteral("PushButton3"), QStringLiteral("PushButton11"),
                               QStringLiteral("PushButton7"), QStringLiteral("PushButton4"),
                               QStringLiteral("ListView2"),   QStringLiteral("PushButton6"),
                               QStringLiteral("PushButton9"), QStringLiteral("ListView3"),
                               QStringLiteral("PushButton1"), QStringLiteral("PushButton2"),
                               QStringLiteral("Frame1"),      QStringLiteral("Check1"),
                               QStringLiteral("ProgressBar1"), QStringLiteral("PushButton8")};
    // Walks the whole focus chain once, starting and ending at ListView1. Widgets not in the table
    // are dropped, and each name is kept only once.
    QStringList chain;
    QWidget *w = form->ListView1;
    do {
        if (order.contains(w->objectName()) && w->focusPolicy() != Qt::NoFocus
            && !chain.contains(w->objectName()))
            chain.append(w->objectName());
        w = w->nextInFocusChain();
    } while (w != form->ListView1);
    // Frame1 and ProgressBar1 take no focus, so the expected chain is the table order without
    // those two.
    QStringList focusable = order;
    focusable.removeAll(QStringLiteral("Frame1"));
    focusable.removeAll(QStringLiteral("ProgressBar1"));
    QCOMPARE(chain, focusable);
    QCOMPARE(form->Frame1->focusPolicy(), Qt::NoFocus);
    QCOMPARE(form->ProgressBar1->focusPolicy(), Qt::NoFocus);

    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Once the window is shown, focus lands on the first control in tab order.
    QCOMPARE(QApplication::focusWidget(), form->ListView1);
    QCOMPARE(form->ProgressBar1->exactValue(), 0.0);

    // Larger than the screen's room for windows (a high scale factor): at
    // that room's top left, title bar on the screen.
    QWidget huge;
    // Worked example: a window 200 pixels wider and 300 taller than the screen cannot be centred.
    // CenterForm must then put it at the available area's top left rather than at a negative
    // offset.
    huge.resize(screen.width() + 200, screen.height() + 300);
    CenterForm(&huge);
    QCOMPARE(huge.pos(), form->screen()->availableGeometry().topLeft());
}

void TestForm1::listsHaveTheirColumnsHintsAndFont()
{
    auto form = makeForm();
    const QString resultHint = QStringLiteral(
        "Double-click item to remove it. Move bar to right and out of window to reveal full names.");
    // Holds the expected title and hint for each list. The valid list's title keeps its leading
    // space exactly, and only the queue's hint puts the drag-and-drop sentence before the shared
    // text.
    const struct
    {
        ListView *list;
        QString title;
        QString hint;
    } expected[] = {
        {form->ListView1, QStringLiteral("XML File(s)"), QStringLiteral("Drag and drop files here. ") + resultHint},
        {form->ListView2, QStringLiteral(" Valid XML File(s)"), resultHint},
        {form->ListView3, QStringLiteral("Invalid XML File(s)"), resultHint},
    };
    for (const auto &e : expected) {
        QCOMPARE(e.list->model()->columnCount(), 1);
        QCOMPARE(e.list->columnTitle(), e.title);
        // The single column is 7300 twips wide in every list, converted to pixels the same way as
        // the control table.
        QCOMPARE(e.list->header()->sectionSize(0), twips(7300));
        QCOMPARE(e.list->hint(), e.hint);
        QCOMPARE(e.list->toolTip(), e.hint);
        QCOMPARE(e.list->font().pointSizeF(), 9.0);
        QVERIFY(e.list->font().bold());
        // All three lists start empty.
        QCOMPARE(e.list->count(), 0);
    }
}

void TestForm1::startUpRunsItsStepsInOrder()
{
    // The skin file, a readable cursor and a stored "1" for Check1 make every optional start-up
    // step take effect. The splash can then tell which steps have already run.
    writeTestFile(m_fx.appFolder(), QStringLiteral("x/o.cjs"), "QPushButton { color: navy; }");
    writeTestFile(m_fx.appFolder(), QStringLiteral("HAND-M.CUR"), makeCursorFile(5, 3));
    m_platform.saveSetting(QStringLiteral("Tallowmere"), QStringLiteral("Vardenix"), QStringLiteral("Check1"),
                           QStringLiteral("1"));

    bool splashRan = false;
    // The lambda runs inside the Form1 constructor. A failing check in it returns only from the
    // lambda, yet the failure is still recorded for the test.
    auto form = makeForm([&](Form1 &f) {
        splashRan = true;
        // Steps 1 to 3 are done: skin, centring, hand pointer.
        QCOMPARE(f.skin().calls().size(), 5);
        const QRect screen = f.screen()->geometry();
        QCOMPARE(f.pos().x(), screen.x() + int(std::floor((screen.width() - f.frameGeometry().width()) / 2.0)));
        QVERIFY(f.hasCustomPointer());
        // Steps 5 to 8 are not: no caption, no columns, option not restored.
        QVERIFY(f.windowTitle().isEmpty());
        QCOMPARE(f.ListView1->model()->columnCount(), 0);
        QCOMPARE(f.ListView3->model()->columnCount(), 0);
        QVERIFY(!f.Check1->isChecked());
        QVERIFY(!f.isVisible());
    });
    // After construction the later steps have run, yet the form is still hidden: showing it is
    // left to whoever built it.
    QVERIFY(splashRan);
    QCOMPARE(form->windowTitle(), QStringLiteral("Vardenix"));
    QCOMPARE(form->ListView3->model()->columnCount(), 1);
    QVERIFY(form->Check1->isChecked());
    QVERIFY(!form->isVisible());
}

void TestForm1::optionBoxIsRestoredFromTheSettings_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("checked");
    // Only the exact text "1" ticks the box. A missing value, "0", "yes" and "2" all leave it
    // clear.
    QTest::newRow("first run") << QString() << false;
    QTest::newRow("1") << QStringLiteral("1") << true;
    QTest::newRow("0") << QStringLiteral("0") << false;
    QTest::newRow("not a number") << QStringLiteral("yes") << false;
    QTest::newRow("another number") << QStringLiteral("2") << false;
}

void TestForm1::optionBoxIsRestoredFromTheSettings()
{
    QFETCH(QString, stored);
    QFETCH(bool, checked);
    const QString app = QStringLiteral("Tallowmere");
    const QString section = QStringLiteral("Vardenix");
    // A null stored value stands for a first run, so nothing is written and the key stays absent.
    if (!stored.isNull())
        m_platform.saveSetting(app, section, QStringLiteral("Check1"), stored);
    auto form = makeForm();
    QCOMPARE(form->Check1->isChecked(), checked);
    // Restoring a ticked box writes the same value back; nothing else is written.
    const QString after = m_platform.getSetting(app, section, QStringLiteral("Check1"), QStringLiteral("<none>"));
    QCOMPARE(after, stored.isNull() ? QStringLiteral("<none>") : stored);
}

void TestForm1::optionBoxStoresItsStateAtOnce()
{
    auto form = makeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // A real mouse click at x 8, halfway down the box, lands inside its clickable area, so the box
    // toggles the way a user's click would.
    QTest::mouseClick(form->Check1, Qt::LeftButton, {}, QPoint(8, form->Check1->height() / 2));
    QVERIFY(form->Check1->isChecked());
    // A new QSettings object reads the value straight from the store, showing it was written on
    // the click itself and not later.
    QSettings settings(QStringLiteral("Tallowmere"), QStringLiteral("Vardenix"));
    QCOMPARE(settings.value(QStringLiteral("Check1")).toString(), QStringLiteral("1"));
    // click() toggles the box back to clear, and the stored value must follow with "0".
    form->Check1->click();
    QSettings reread(QStringLiteral("Tallowmere"), QStringLiteral("Vardenix"));
    QCOMPARE(reread.value(QStringLiteral("Check1")).toString(), QStringLiteral("0"));
    form->hide();
}

void TestForm1::withoutSkinFileNothingIsSkinned()
{
    // A folder named like the skin file is no skin file.
    QDir(m_fx.appFolder()).mkpath(QStringLiteral("x/o.cjs"));
    auto form = makeForm();
    // Without a skin file, the skin records no calls and sets no style sheet.
    QVERIFY(form->skin().calls().isEmpty());
    QVERIFY(form->styleSheet().isEmpty());
    QCOMPARE(form->palette().color(QPalette::Window), QColor(Qt::white));
    QCOMPARE(form->Frame1->palette().color(QPalette::Window), QColor(Qt::white));
    QCOMPARE(form->Check1->palette().color(QPalette::Window), QColor(Qt::white));
}

void TestForm1::skinFileColoursFrameAndBoxThenMakesTheFiveCalls()
{
    const QString skinFile = writeTestFile(m_fx.appFolder(), QStringLiteral("x/o.cjs"), "QPushButton { color: navy; }");
    auto form = makeForm();
    // The expected order is: load the file, then three options each set to 1, then apply to the
    // window named Form1. The empty second LoadSkin argument appears as nothing after the comma.
    const QStringList expected = {
        QStringLiteral("LoadSkin(%1,)").arg(skinFile),
        QStringLiteral("ApplyOptions=1"),
        QStringLiteral("AutoApplyNewWindows=1"),
        QStringLiteral("AutoApplyNewThreads=1"),
        QStringLiteral("ApplyWindow(Form1)"),
    };
    QCOMPARE(form->skin().calls(), expected);
    // The skin file's text becomes the form's style sheet word for word.
    QCOMPARE(form->styleSheet(), QStringLiteral("QPushButton { color: navy; }"));
    // With a skin, the form, frame and box take the application palette's button colour instead of
    // white. PushButton4 keeps its own white face.
    const QColor buttonFace = QApplication::palette().color(QPalette::Button);
    QCOMPARE(form->palette().color(QPalette::Window), buttonFace);
    QCOMPARE(form->Frame1->palette().color(QPalette::Window), buttonFace);
    QCOMPARE(form->Check1->palette().color(QPalette::Window), buttonFace);
    QCOMPARE(form->PushButton4->palette().color(QPalette::Button), QColor(Qt::white));
}

void TestForm1::handPointerIsLoadedWhenItsFileIsThere()
{
    {
        auto form = makeForm();
        QVERIFY(!form->hasCustomPointer());
    }
    writeTestFile(m_fx.appFolder(), QStringLiteral("HAND-M.CUR"), makeCursorFile(6, 2));
    auto form = makeForm();
    QVERIFY(form->hasCustomPointer());
    // The pointer must be set to Custom before the loaded image shows as the window's cursor.
    form->setMousePointer(Pointer::Custom);
    QCOMPARE(form->cursor().shape(), Qt::BitmapCursor);
    // The hot spot read back is the one makeCursorFile wrote into the first directory entry.
    QCOMPARE(form->cursor().hotSpot(), QPoint(6, 2));

    // A file that is not a cursor is passed over without a word.
    writeTestFile(m_fx.appFolder(), QStringLiteral("HAND-M.CUR"), "not a cursor");
    // The same file name, now holding plain text, must leave the form without a custom pointer.
    auto plain = makeForm();
    QVERIFY(!plain->hasCustomPointer());
}

void TestForm1::pointerShapesFollowTheWindowValue()
{
    auto form = makeForm();
    // A new form starts with the default pointer.
    QCOMPARE(form->mousePointer(), Pointer::Default);
    form->setMousePointer(Pointer::Hourglass);
    QCOMPARE(form->cursor().shape(), Qt::WaitCursor);
    QCOMPARE(form->PushButton4->cursor().shape(), Qt::WaitCursor); // controls share it
    form->setMousePointer(Pointer::Custom); // no image loaded: the arrow
    // Without a loaded cursor image, Custom falls back to the plain arrow.
    QCOMPARE(form->cursor().shape(), Qt::ArrowCursor);
    form->setMousePointer(Pointer::Default);
    QCOMPARE(form->mousePointer(), Pointer::Default);
    QCOMPARE(form->cursor().shape(), Qt::ArrowCursor);
}

void TestForm1::clearButtonsEmptyOnlyTheirOwnList_data()
{
    QTest::addColumn<QString>("button");
    // cleared is the 1-based position of the list the button empties, counting ListView1,
    // ListView2, ListView3.
    QTest::addColumn<int>("cleared");
    QTest::newRow("PushButton11 clears the queue") << QStringLiteral("PushButton11") << 1;
    QTest::newRow("PushButton9 clears the valid list") << QStringLiteral("PushButton9") << 2;
    QTest::newRow("PushButton2 clears the invalid list") << QStringLiteral("PushButton2") << 3;
}

void TestForm1::clearButtonsEmptyOnlyTheirOwnList()
{
    QFETCH(QString, button);
    QFETCH(int, cleared);
    auto form = makeForm();
    ListView *lists[] = {form->ListView1, form->ListView2, form->ListView3};
    for (ListView *l : lists)
        fill(l, {QStringLiteral("/a.xml"), QStringLiteral("/b.xml")});
    // Every list holds two items before the click, so any list the button wrongly touches shows up
    // as a changed count.
    form->findChild<QPushButton *>(button)->click();
    for (int i = 0; i < 3; ++i)
        QCOMPARE(lists[i]->count(), i + 1 == cleared ? 0 : 2);
    // Clearing an empty list: nothing happens, no message.
    form->findChild<QPushButton *>(button)->click();
    QCOMPARE(lists[cleared - 1]->count(), 0);
    // An empty call record shows that neither click asked the platform for a message or anything
    // else.
    QVERIFY(m_platform.calls().isEmpty());
}

void TestForm1::deleteKeyAndDoubleClickRemoveTheSelectedItem()
{
    auto form = makeForm();
    fill(form->ListView1, {QStringLiteral("/q1.xml"), QStringLiteral("/q2.xml")});
    fill(form->ListView2, {QStringLiteral("/v1.xml"), QStringLiteral("/v2.xml"), QStringLiteral("/v3.xml")});
    fill(form->ListView3, {QStringLiteral("/i1.xml")});
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    // Delete in the valid list takes its selected item; the others stay.
    form->ListView2->setFocus();
    // Selects the middle row, /v2.xml, which the Delete key then removes.
    form->ListView2->setCurrentIndex(form->ListView2->model()->index(1, 0));
    QTest::keyClick(form->ListView2, Qt::Key_Delete);
    QCOMPARE(listItems(form->ListView2), QStringList({QStringLiteral("/v1.xml"), QStringLiteral("/v3.xml")}));
    QCOMPARE(form->ListView1->count(), 2);
    QCOMPARE(form->ListView3->count(), 1);

    // Double-click on an item of the queue removes it.
    const QRect second = form->ListView1->visualRect(form->ListView1->model()->index(1, 0));
    // visualRect gives the second row's box in viewport coordinates, so double-clicking its centre
    // hits /q2.xml.
    QTest::mouseDClick(form->ListView1->viewport(), Qt::LeftButton, {}, second.center());
    QCOMPARE(listItems(form->ListView1), QStringList({QStringLiteral("/q1.xml")}));

    // Double-click in the invalid list, and Delete with Shift held.
    form->ListView3->setCurrentIndex(form->ListView3->model()->index(0, 0));
    // Delete still removes the selected item with Shift held, so modifiers do not stop removal.
    QTest::keyClick(form->ListView3, Qt::Key_Delete, Qt::ShiftModifier);
    QCOMPARE(form->ListView3->count(), 0);
    QCOMPARE(form->ListView2->count(), 2);
    form->hide();
}

void TestForm1::removalWithNothingToRemoveIsSilent()
{
    auto form = makeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Empty list: Delete and a double-click do nothing and say nothing.
    QTest::keyClick(form->ListView1, Qt::Key_Delete);
    // With the list empty, the point 20,20 in the viewport hits no row.
    QTest::mouseDClick(form->ListView1->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    // Items but none selected.
    fill(form->ListView2, {QStringLiteral("/v1.xml")});
    form->ListView2->clearSelection();
    QTest::keyClick(form->ListView2, Qt::Key_Delete);
    // The handler is called directly, because a real double-click on the row would first select it
    // and spoil the nothing-selected case.
    form->ListView2_DblClick();
    QCOMPARE(form->ListView2->count(), 1);
    QVERIFY(m_platform.calls().isEmpty());
    form->hide();
}

void TestForm1::otherKeysRemoveNothing()
{
    auto form = makeForm();
    fill(form->ListView1, {QStringLiteral("/q1.xml"), QStringLiteral("/q2.xml")});
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->ListView1->setCurrentIndex(form->ListView1->model()->index(0, 0));
    // Only Delete removes items. After each of these keys, both items must still be in the list.
    for (Qt::Key key : {Qt::Key_Period, Qt::Key_Backspace, Qt::Key_X, Qt::Key_Space, Qt::Key_Down}) {
        QTest::keyClick(form->ListView1, key);
        QCOMPARE(form->ListView1->count(), 2);
    }
    // The arrow keys still move the selection as usual.
    QCOMPARE(form->ListView1->selectedPosition(), 2);
    form->hide();
}

void TestForm1::closingTheWindowEndsTheApplication()
{
    auto form = makeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // close() returns true only when the close was accepted.
    QVERIFY(form->close());
    QVERIFY(m_platform.hasEnded());
    // A count of exactly one shows that closing ends the application once, not again as the window
    // is torn down.
    QCOMPARE(m_platform.endApplicationCount(), 1);
}

void TestForm1::closingDuringAHandlerRunsNoLaterStep()
{
    auto form = makeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    fill(form->ListView1, {QStringLiteral("/q1.xml")});

    // A handler that yields between its steps; the close box is pressed meanwhile.
    QTimer::singleShot(0, form.get(), &QWidget::close);
    // The guard runs steps under the PushButton4_Click handler tag. Once the application has
    // ended, its later run calls skip their bodies.
    StepGuard guard(m_platform, handlerTag(QStringLiteral("Form1"), QStringLiteral("PushButton4_Click")));
    QList<int> ran;
    guard.run(100, [&] { ran.append(100); });
    guard.run(102, [&] {
        ran.append(102);
        m_platform.doEvents();
    });
    guard.run(104, [&] {
        ran.append(104);
        form->ListView1->clear();
    });
    guard.run(106, [&] { ran.append(106); });
    // Steps 100 and 102 ran. Step 104, which would have cleared the queue, did not run, and
    // neither did 106, so the queue still holds its item.
    QCOMPARE(ran, QList<int>({100, 102}));
    QVERIFY(m_platform.hasEnded());
    QCOMPARE(form->ListView1->count(), 1);
    QVERIFY(!form->isVisible());
}

void TestForm1::fileExistsNeverFails_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("exists");
    QTest::newRow("a file") << QStringLiteral("present.txt") << true;
    QTest::newRow("a folder") << QStringLiteral("sub") << true;
    QTest::newRow("no such file") << QStringLiteral("missing.txt") << false;
    QTest::newRow("no such folder") << QStringLiteral("nowhere/missing.txt") << false;
    // A link whose target was never created must count as missing.
    QTest::newRow("link to nothing") << QStringLiteral("dangling") << false;
    // A null path, never joined to the folder, must give false without failing.
    QTest::newRow("empty path") << QString() << false;
}

void TestForm1::fileExistsNeverFails()
{
    QFETCH(QString, relative);
    QFETCH(bool, exists);
    // Each row gets its own temporary folder, which is removed when dir goes out of scope.
    QTemporaryDir dir;
    writeTestFile(dir.path(), QStringLiteral("present.txt"), "x");
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    // "dangling" points at "gone", which is never created.
    QFile::link(dir.path() + QStringLiteral("/gone"), dir.path() + QStringLiteral("/dangling"));
    const QString path = relative.isNull() ? QString() : dir.path() + QLatin1Char('/') + relative;
    QCOMPARE(FileExists(path), exists);
}

// The window as a screen reader reads it, through Qt's accessibility
// interfaces: every list, button, box and the progress bar has a name that
// no other control of its role shares and a description; the lists' counts
// follow them; "Start Checking" is pressed through its accessible action;
// F6 moves between the three lists.
void TestForm1::aScreenReaderTellsTheListsAndButtonsApart()
{
    // openWindow returns a reference, so the fixture, not the test, keeps the window it opens.
    Form1 &form = m_fx.openWindow();
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&form);
    QVERIFY(window);
    struct Read
    {
        QString name, description;
        QAccessible::Role role;
        QAccessibleInterface *interface;
    };
    QList<Read> read;
    // The window's tree, breadth first (it is shallow: the box holds the two options).
    QList<QAccessibleInterface *> pending{window};
    while (!pending.isEmpty()) {
        // takeFirst makes the walk breadth first. Only groupings are entered, so the search goes
        // down one level, into the box.
        QAccessibleInterface *at = pending.takeFirst();
        for (int i = 0; i < at->childCount(); ++i) {
            QAccessibleInterface *child = at->child(i);
            // Children with no widget behind them are left out, so only real controls are checked.
            if (!child || !child->object() || !child->object()->isWidgetType())
                continue;
            read.append({child->text(QAccessible::Name), child->text(QAccessible::Description), child->role(), child});
            if (child->role() == QAccessible::Grouping)
                pending.append(child);
        }
    }
    QSet<QString> pairs;
    QHash<QString, Read> byName;
    for (const Read &r : std::as_const(read)) {
        QVERIFY2(!r.name.isEmpty(), qPrintable(r.interface->object()->objectName()));
        QVERIFY2(!r.description.isEmpty(), qPrintable(r.name));
        // Name and role together form the key. The buttons captioned "Clear List" would clash if
        // their names came from their captions, so each needs a name of its own.
        const QString pair = r.name + QLatin1Char('/') + QString::number(int(r.role));
        QVERIFY2(!pairs.contains(pair), qPrintable(pair));
        pairs.insert(pair);
        // If a name appears under two roles, byName keeps the control read last.
        byName.insert(r.name, r);
    }
    for (const char *name : {"File queue", "Valid files", "Invalid files"})
        QVERIFY2(byName.contains(QLatin1String(name)), name);
    for (const char *name : {"Clear file queue", "Clear valid files", "Clear invalid files", "Save valid files",
                             "Save invalid files", "Start Checking", "Checking progress"})
        QVERIFY2(byName.contains(QLatin1String(name)), name);
    // The captions stay as they are.
    QCOMPARE(form.PushButton9->text(), QStringLiteral("Clear List"));
    QCOMPARE(byName.value(QStringLiteral("Checking progress")).role, QAccessible::ProgressBar);
    // The queue's description gives its item count, which starts at 0 here.
    QCOMPARE(byName.value(QStringLiteral("File queue")).description, QStringLiteral("0 files waiting to be checked"));

    // "Start Checking", pressed as a screen reader presses it.
    form.ListView1->append(writeTestFile(m_fx.dir->path(), QStringLiteral("a.xml"), "<a/>"));
    QAccessibleInterface *start = byName.value(QStringLiteral("Start Checking")).interface;
    QVERIFY(start->actionInterface());
    // The run ends with a message box, which the script must expect. VERIFY_SCRIPT_FOLLOWED then
    // checks that it came.
    m_platform.expectMessageBox();
    start->actionInterface()->doAction(QAccessibleActionInterface::pressAction()); // a click after a moment
    // QTRY_COMPARE keeps processing events until the delayed click has run and the file is in the
    // valid list, or the wait runs out.
    QTRY_COMPARE(form.ListView2->count(), 1);
    VERIFY_SCRIPT_FOLLOWED(m_platform);
    // The model is flushed first so the description counts the new item.
    form.ListView2->listModel()->flush();
    QCOMPARE(QAccessible::queryAccessibleInterface(form.ListView2)->text(QAccessible::Description),
             QStringLiteral("1 file found valid"));
    // The bar tells its value (back at 0 once the run is done) out of 100.
    QAccessibleValueInterface *progress = QAccessible::queryAccessibleInterface(form.ProgressBar1)->valueInterface();
    QVERIFY(progress);
    QCOMPARE(progress->maximumValue().toInt(), 100);
    // Once the run is over, the bar is back at 0 out of a maximum of 100.
    QCOMPARE(progress->currentValue().toInt(), 0);

    // F6 and Shift+F6 go round the three lists.
    form.show();
    form.activateWindow();
    // Focus moves by key only in an active window, hence the wait for activation and the QTRY on
    // focus.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.ListView1->setFocus();
    QTRY_VERIFY(form.ListView1->hasFocus());
    QTest::keyClick(&form, Qt::Key_F6);
    QVERIFY(form.ListView2->hasFocus());
    QTest::keyClick(&form, Qt::Key_F6);
    QVERIFY(form.ListView3->hasFocus());
    QTest::keyClick(&form, Qt::Key_F6);
    QVERIFY(form.ListView1->hasFocus());
    // Shift+F6 goes the other way round, from the first list back to the third.
    QTest::keyClick(&form, Qt::Key_F6, Qt::ShiftModifier);
    QVERIFY(form.ListView3->hasFocus());
}

// QTEST_MAIN calls the static initMain before it builds the QApplication, so native dialogs are
// switched off from the start.
QTEST_MAIN(TestForm1)

#include "tst_form1.moc"
