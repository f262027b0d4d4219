// Pointer feedback: the hand over the buttons, the arrow over the window,
// the frame and the lists, and the hourglass that neither may replace.
#include "app/Form1.h"
#include "app/ProgressBar.h"
#include "lists/ListView.h"
#include "ScriptedPlatform.h"
#include "WindowFixture.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QPushButton>
#include <QtTest>

using namespace vardenix;
using namespace vardenix::test;

// Each test gets a fresh window from WindowFixture. The window is placed at 0,0 and shown before
// any move, because mouse moves need an exposed window.
class TestPointer : public QObject
{
    Q_OBJECT
public:
    // Qt's own file dialogs, which tests can drive, never the desktop's.
    static void initMain() { QApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

private Q_SLOTS:
    void init();
    void cleanup();

    void movesSetTheHandOrTheArrow_data();
    void movesSetTheHandOrTheArrow();
    void optionBoxAndProgressBarLeaveThePointerAlone();
    void theHourglassIsNeverReplaced_data();
    void theHourglassIsNeverReplaced();
    void theHourglassStaysThroughARunAndTheHandComesBackAfter();

private:
    QWidget *target(const QString &name, QPoint *at);
    void moveOver(const QString &name);

    WindowFixture m_fx;
    // These are references into the fixture, so after each init they see the platform, folder and
    // form that init made.
    ScriptedPlatform &m_platform = m_fx.platform;
    std::unique_ptr<QTemporaryDir> &m_dir = m_fx.dir;
    std::unique_ptr<Form1> &m_form = m_fx.form;
};

void TestPointer::init()
{
    m_fx.init();
    m_form->move(0, 0);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void TestPointer::cleanup()
{
    m_fx.cleanup();
}

// The widget that a move over the named surface reaches, and a point on it.
QWidget *TestPointer::target(const QString &name, QPoint *at)
{
    // Each point falls on bare background of that surface, not on a child widget, so the surface
    // itself gets the move.
    if (name == QLatin1String("Form1")) {
        *at = QPoint(4, 4); // the margin left of the Help button
        return m_form.get();
    }
    if (name == QLatin1String("Frame1")) {
        *at = QPoint(m_form->Frame1->width() - 20, m_form->Frame1->height() - 8); // beside the box
        return m_form->Frame1;
    }
    if (name.endsWith(QLatin1String(" header"))) {
        // A name such as "ListView2 header" finds its list by the first word, here "ListView2".
        auto *list = m_form->findChild<ListView *>(name.section(QLatin1Char(' '), 0, 0));
        *at = QPoint(30, list->header()->height() / 2);
        return list->header();
    }
    if (name.startsWith(QLatin1String("ListView"))) {
        auto *list = m_form->findChild<ListView *>(name);
        *at = QPoint(40, 40);
        // The viewport is returned because an item view gets its mouse events there, not on the
        // list's frame.
        return list->viewport();
    }
    QWidget *w = m_form->findChild<QWidget *>(name);
    *at = w->rect().center();
    return w;
}

void TestPointer::moveOver(const QString &name)
{
    QPoint at;
    QWidget *w = target(name, &at);
    QTest::mouseMove(w, at);
    // Lets the form handle the move before the caller reads mousePointer.
    QCoreApplication::processEvents();
}

void TestPointer::movesSetTheHandOrTheArrow_data()
{
    QTest::addColumn<QString>("surface");
    QTest::addColumn<int>("shape");
    // The ten buttons must give the hand (Custom). The window, the frame, the three lists and a
    // header must give the arrow (Default).
    for (const char *button : {"PushButton8", "PushButton5", "PushButton3", "PushButton11", "PushButton7",
                               "PushButton4", "PushButton6", "PushButton9", "PushButton1", "PushButton2"})
        QTest::newRow(button) << QString::fromLatin1(button) << Pointer::Custom;
    for (const char *surface : {"Form1", "Frame1", "ListView1", "ListView2", "ListView3", "ListView2 header"})
        QTest::newRow(surface) << QString::fromLatin1(surface) << Pointer::Default;
}

void TestPointer::movesSetTheHandOrTheArrow()
{
    QFETCH(QString, surface);
    QFETCH(int, shape);
    // Start from the other state, so that the move has something to change.
    m_form->setMousePointer(shape == Pointer::Custom ? Pointer::Default : Pointer::Custom);
    moveOver(surface);
    QCOMPARE(m_form->mousePointer(), shape);
}

void TestPointer::optionBoxAndProgressBarLeaveThePointerAlone()
{
    // Check1 and ProgressBar1 keep whatever pointer came before them. After PushButton4 it stays
    // Custom, and after ListView3 it stays Default.
    moveOver(QStringLiteral("PushButton4"));
    QCOMPARE(m_form->mousePointer(), Pointer::Custom);
    moveOver(QStringLiteral("Check1"));
    QCOMPARE(m_form->mousePointer(), Pointer::Custom);
    moveOver(QStringLiteral("ProgressBar1"));
    QCOMPARE(m_form->mousePointer(), Pointer::Custom);
    moveOver(QStringLiteral("ListView3"));
    QCOMPARE(m_form->mousePointer(), Pointer::Default);
    moveOver(QStringLiteral("Check1"));
    QCOMPARE(m_form->mousePointer(), Pointer::Default);
}

void TestPointer::theHourglassIsNeverReplaced_data()
{
    // Reuses the same rows. Only the surface column is fetched; whatever the surface, Hourglass
    // must stay.
    movesSetTheHandOrTheArrow_data();
}

void TestPointer::theHourglassIsNeverReplaced()
{
    QFETCH(QString, surface);
    m_form->setMousePointer(Pointer::Hourglass);
    moveOver(surface);
    QCOMPARE(m_form->mousePointer(), Pointer::Hourglass);
    // The window's real Qt cursor is checked too, not just the form's own value.
    QCOMPARE(m_form->cursor().shape(), Qt::WaitCursor);
}

void TestPointer::theHourglassStaysThroughARunAndTheHandComesBackAfter()
{
    QTemporaryDir files;
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        const QString p = files.path() + QStringLiteral("/%1.xml").arg(i);
        QFile f(p);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<a/>");
        m_form->ListView1->append(p);
    }
    // The pointer crosses buttons, lists and the window while the run works.
    QList<int> during;
    // Only a positive progress value counts, so the moves happen once the run is under way. The
    // zero-time timer runs them from the event loop, not inside the signal. Each positive value
    // schedules another round, so during may hold several rounds.
    connect(m_form->ProgressBar1, &ProgressBar::exactValueChanged, this, [&](double v) {
        if (v <= 0.0)
            return;
        QTimer::singleShot(0, this, [&] {
            for (const char *s : {"PushButton7", "ListView2", "Form1", "PushButton2"}) {
                moveOver(QString::fromLatin1(s));
                during.append(m_form->mousePointer());
            }
        });
    });
    // The run ends in one message box, which the script answers with Ok.
    m_platform.expectMessageBox(MsgBox::Ok); // "Done."
    m_form->PushButton4->click();
    QVERIFY(!during.isEmpty());
    for (int shape : during)
        QCOMPARE(shape, Pointer::Hourglass);
    // Once the run is over the pointer is the arrow, and a move over a button brings the hand
    // back.
    QCOMPARE(m_form->mousePointer(), Pointer::Default);
    moveOver(QStringLiteral("PushButton1"));
    QCOMPARE(m_form->mousePointer(), Pointer::Custom);
}

QTEST_MAIN(TestPointer)

#include "tst_pointer.moc"
