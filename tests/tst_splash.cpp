// The start-up picture: when it shows, what it shows, its layout, and the
// box that keeps it away at later starts.
#include "app/Form1.h"
#include "app/Twips.h"
#include "app/Splash.h"
#include "qtplatform/QtPlatform.h"
#include "ScriptedPlatform.h"
#include "WindowFixture.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QtTest>

using namespace vardenix;
using namespace vardenix::test;

// Each test builds Splash objects over the fixture's temporary folder, whose "Splash" subfolder
// holds the pictures. One test builds Form1 to see the start-up order. ScriptedPlatform stores the
// setting and counts pauses; only theRealPauseLastsFourSeconds uses QtPlatform and waits in real
// time.
class TestSplash : public QObject
{
    Q_OBJECT
public:
    // Qt's own file dialogs, which tests can drive, never the desktop's.
    static void initMain() { QApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

private Q_SLOTS:
    void init();
    void cleanup();

    void showAgainDecidesWhetherItShows_data();
    void showAgainDecidesWhetherItShows();
    void theFirstPictureInNameOrderIsShown();
    void layoutFollowsThePicture_data();
    void layoutFollowsThePicture();
    void aFileThatIsNoPictureSkipsTheSplash();
    void clicksWithinThePauseStoreTheSetting();
    void startUpWaitsForTheSplashBeforeTheWindow();
    void theRealPauseLastsFourSeconds();

private:
    void picture(const QString &name, QSize size);
    // Each call makes a new Splash over the same folder, so a test can compare separate instances
    // or show a second one.
    std::unique_ptr<Splash> splash() { return std::make_unique<Splash>(m_platform, m_dir->path()); }
    void storeShowAgain(const QString &value);

    WindowFixture m_fx;
    ScriptedPlatform &m_platform = m_fx.platform;
    std::unique_ptr<QTemporaryDir> &m_dir = m_fx.dir;
};

void TestSplash::init()
{
    m_fx.init(false);
}

void TestSplash::cleanup()
{
    m_fx.cleanup();
}

// Writes a solid-colour PNG of the given size into <dir>/Splash, creating the folder first. Only
// its name and size matter to the tests.
void TestSplash::picture(const QString &name, QSize size)
{
    QDir().mkpath(m_dir->path() + QStringLiteral("/Splash"));
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QVERIFY(image.save(m_dir->path() + QStringLiteral("/Splash/") + name, "PNG"));
}

// Stores the value under the same three keys that clicksWithinThePauseStoreTheSetting later reads
// back.
void TestSplash::storeShowAgain(const QString &value)
{
    m_platform.saveSetting(QStringLiteral("Tallowmere"), QStringLiteral("Vardenix"), QStringLiteral("ShowAgain"), value);
}

// Only a missing value or "0" lets the splash show. Any other text hides it, whether another
// number, a negative one, or something that is not a number.
void TestSplash::showAgainDecidesWhetherItShows_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("shown");
    QTest::newRow("missing") << QString() << true;
    QTest::newRow("0") << QStringLiteral("0") << true;
    QTest::newRow("1") << QStringLiteral("1") << false;
    QTest::newRow("another number") << QStringLiteral("7") << false;
    QTest::newRow("negative") << QStringLiteral("-1") << false;
    QTest::newRow("not a number") << QStringLiteral("often") << false;
}

void TestSplash::showAgainDecidesWhetherItShows()
{
    QFETCH(QString, stored);
    QFETCH(bool, shown);
    picture(QStringLiteral("a.png"), QSize(300, 200));
    if (!stored.isNull())
        storeShowAgain(stored);
    auto s = splash();
    bool visibleDuringPause = false;
    // The zero timer fires while SplashShow pauses and processes events, so it sees the splash on
    // screen. If the splash is skipped, the timer fires only at the processEvents below, after
    // SplashShow, and records false.
    QTimer::singleShot(0, this, [&] { visibleDuringPause = s->isVisible(); });
    s->SplashShow();
    QCoreApplication::processEvents();
    QCOMPARE(visibleDuringPause, shown);
    QCOMPARE(m_platform.pauseCount() > 0, shown);
    QVERIFY(!s->isVisible()); // hidden again afterwards, either way
    if (shown)
        QCOMPARE(s->windowTitle(), QStringLiteral("Vardenix"));
}

// The names make code-point order and case-blind order differ: "C.png" comes before "a.png" by
// code point but after it ignoring case, and a.png is expected. The hidden file and "0 folder"
// would sort first if they counted.
void TestSplash::theFirstPictureInNameOrderIsShown()
{
    picture(QStringLiteral("b.png"), QSize(300, 100));
    picture(QStringLiteral("C.png"), QSize(320, 100));
    picture(QStringLiteral("a.png"), QSize(340, 100));
    picture(QStringLiteral(".hidden.png"), QSize(360, 100)); // hidden files do not count
    QDir().mkpath(m_dir->path() + QStringLiteral("/Splash/0 folder"));
    // Two fresh instances must pick the same file. Width 340 is a.png's own width, so the window
    // takes its size from the chosen picture.
    for (int i = 0; i < 2; ++i) {
        auto s = splash();
        QCOMPARE(s->pictureFile(), m_dir->path() + QStringLiteral("/Splash/a.png"));
        s->SplashShow();
        QCOMPARE(s->width(), 340);
    }
}

// At 15 twips per pixel (300 twips to 20 pixels, 10000 to 667), 800 x 700 is 12000 x 10500 twips,
// past 10000 both ways. A width of 150 is narrower than the 281-pixel box.
void TestSplash::layoutFollowsThePicture_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("landscape") << QSize(480, 270);
    QTest::newRow("wider and taller than 10000 twips") << QSize(800, 700);
    QTest::newRow("narrower than the box") << QSize(150, 60);
}

void TestSplash::layoutFollowsThePicture()
{
    QFETCH(QSize, size);
    picture(QStringLiteral("p.png"), size);
    auto s = splash();
    s->SplashShow();
    const int w = size.width();
    // 300 twips / 15 = 20 pixels, added below the picture.
    const int h = size.height() + 20; // the 300-twip strip
    QCOMPARE(s->size(), QSize(w, h));
    QCOMPARE(s->Image1->pos(), QPoint(0, 0));
    QCOMPARE(s->Image1->pixmap().size(), size);
    // The box: left 120, 4215 x 375 twips, its bottom 20 twips above the edge.
    QCOMPARE(s->Check1->geometry(), QRect(8, h - 26, 281, 25));
    QCOMPARE(s->Check1->text(), QStringLiteral("Hide this at next startup"));
    QVERIFY(!s->Check1->isChecked());
    // The lines end 10000 twips (667 pixels) from the corner.
    QCOMPARE(s->Line1.from, QPoint(0, 0));
    QCOMPARE(s->Line1.to, QPoint(0, 667));
    QCOMPARE(s->Line2.to, QPoint(667, 0));
    QCOMPARE(s->Line3.from, QPoint(w - 1, 0));
    QCOMPARE(s->Line3.to, QPoint(w - 1, 667));
    QCOMPARE(s->Line4.from, QPoint(0, h - 1));
    QCOMPARE(s->Line4.to, QPoint(667, h - 1));
    QVERIFY(s->windowFlags() & Qt::FramelessWindowHint);
}

// A text file named .png must skip the splash without a pause. A folder with no Splash subfolder
// must skip it too; the shared pause count is still 0 after both.
void TestSplash::aFileThatIsNoPictureSkipsTheSplash()
{
    QDir().mkpath(m_dir->path() + QStringLiteral("/Splash"));
    QFile text(m_dir->path() + QStringLiteral("/Splash/readme.png"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
    text.close();
    auto s = splash();
    s->SplashShow();
    QCOMPARE(m_platform.pauseCount(), 0);
    // No Splash folder at all: skipped as well.
    QTemporaryDir empty;
    Splash none(m_platform, empty.path());
    none.SplashShow();
    QCOMPARE(m_platform.pauseCount(), 0);
}

void TestSplash::clicksWithinThePauseStoreTheSetting()
{
    picture(QStringLiteral("p.png"), QSize(400, 200));
    auto s = splash();
    QString afterFirstClick;
    QTimer::singleShot(0, this, [&] {
        // The click lands 6 pixels in from the box's left edge at half its height, from inside the
        // pause. The setting is read right after, still within the pause, so it must already hold
        // "1" when the splash has not yet closed.
        QTest::mouseClick(s->Check1, Qt::LeftButton, {}, QPoint(6, s->Check1->height() / 2));
        afterFirstClick = m_platform.getSetting(QStringLiteral("Tallowmere"), QStringLiteral("Vardenix"),
                                                QStringLiteral("ShowAgain"), QString());
    });
    s->SplashShow();
    QCOMPARE(afterFirstClick, QStringLiteral("1"));

    // Ticking and clearing again within the pause stores "0".
    storeShowAgain(QStringLiteral("0"));
    auto again = splash();
    QTimer::singleShot(0, this, [&] {
        // Tick then clear. Because "0" was stored first, getting "0" back shows that the clearing
        // click is stored too, not only the tick.
        again->Check1->click();
        again->Check1->click();
    });
    again->SplashShow();
    QCOMPARE(m_platform.getSetting(QStringLiteral("Tallowmere"), QStringLiteral("Vardenix"), QStringLiteral("ShowAgain"),
                                   QString()),
             QStringLiteral("0"));
}

void TestSplash::startUpWaitsForTheSplashBeforeTheWindow()
{
    picture(QStringLiteral("p.png"), QSize(400, 200));
    bool mainVisible = true;
    bool titleSet = true;
    Form1 *created = nullptr;
    // The zero timer fires during Form1's construction, while the splash pauses. It finds the
    // Form1 among the top-level widgets before it is shown or titled. After construction the
    // splash exists but is hidden, and the title is set.
    QTimer::singleShot(0, this, [&] {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows) {
            if (auto *form = qobject_cast<Form1 *>(w)) {
                created = form;
                mainVisible = form->isVisible();
                titleSet = !form->windowTitle().isEmpty();
            }
        }
    });
    Form1 form(m_platform, m_fx.options());
    QCOMPARE(created, &form);
    QVERIFY(!mainVisible);
    QVERIFY(!titleSet);
    QVERIFY(form.splashWindow());
    QVERIFY(!form.splashWindow()->isVisible());
    QCOMPARE(form.windowTitle(), QStringLiteral("Vardenix"));
}

void TestSplash::theRealPauseLastsFourSeconds()
{
    picture(QStringLiteral("p.png"), QSize(200, 100));
    QtPlatform real;
    Splash s(real, m_dir->path());
    bool visible = false;
    // The one-second timer can fire only if the real pause runs the event loop. It must find the
    // splash visible, SplashShow must take at least 4000 ms, and the splash must be hidden
    // afterwards.
    QTimer::singleShot(1000, this, [&] { visible = s.isVisible(); });
    QElapsedTimer timer;
    timer.start();
    s.SplashShow();
    QVERIFY(timer.elapsed() >= 4000);
    QVERIFY(visible);
    QVERIFY(!s.isVisible());
}

QTEST_MAIN(TestSplash)

#include "tst_splash.moc"
