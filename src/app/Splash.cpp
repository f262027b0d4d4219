#include "app/Splash.h"

#include "app/AppFiles.h"
#include "app/Colors.h"
#include "app/SettingsKeys.h"
#include "app/Twips.h"
#include "platform/Platform.h"
#include "scan/ListingOrder.h"

#include <QCheckBox>
#include <QDir>
#include <QImageReader>
#include <QLabel>
#include <QPainter>

#include <algorithm>

namespace vardenix {

namespace {
constexpr double kSplashSeconds = 4.0;
// The lines stop 10000 twips from the window's top-left corner.
const int kLineEnd = twips(10000);
} // namespace

Splash::Splash(Platform &platform, const QString &appFolder)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_platform(platform),
      m_appFolder(appFolder)
{
    setObjectName(QStringLiteral("Splash"));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    // Text on the white surface stays readable under a dark colour scheme.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        pal.setColor(role, readableOnWhite(pal.color(role)));
    setPalette(pal);
    setAutoFillBackground(true);

    // The lines are painted on the window itself; the picture lies over them
    // and the check box over everything.
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setAttribute(Qt::WA_TranslucentBackground);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Check1 = new QCheckBox(QStringLiteral("Hide this at next startup"), this);
    Check1->setObjectName(QStringLiteral("Check1"));
    Check1->setFont(arialBold(9));
    Check1->setPalette(pal);
    Check1->setBackgroundRole(QPalette::Window);
    Check1->setAutoFillBackground(true);
    Check1->setGeometry(twips(120), 0, twips(4215), twips(375));
    Check1->raise();
    connect(Check1, &QCheckBox::clicked, this, &Splash::Check1_Click);
}

bool Splash::showsAtStart() const
{
    // A value that is not a number counts as "do not show": start-up goes on normally.
    bool ok = false;
    const double showAgain = m_platform.getSetting(settings::application(), settings::section(), settings::showAgainKey(),
                                                   QStringLiteral("0"))
                                 .trimmed()
                                 .toDouble(&ok);
    return ok && showAgain == 0.0;
}

QString Splash::pictureFile() const
{
    QDir folder(appFilePath(m_appFolder, QStringLiteral("/Splash/")));
    // Ordinary files only, hidden ones left out, in listing order.
    QStringList names = folder.entryList(QDir::Files | QDir::NoDotAndDotDot);
    sortByListingOrder(names);
    if (names.isEmpty())
        return {};
    return appFilePath(m_appFolder, QStringLiteral("/Splash/") + names.first());
}

void Splash::SplashShow()
{
    if (!showsAtStart())
        return;
    const QString picture = pictureFile();
    if (picture.isEmpty() || !FileExists(picture))
        return;
    QImageReader reader(picture);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull())
        return; // not a picture: no splash, start-up goes on

    setWindowTitle(applicationTitle());
    Image1->setPixmap(QPixmap::fromImage(image));
    const int w = image.width();
    const int h = image.height() + twips(300); // a white strip under the picture
    Image1->setGeometry(0, 0, w, h);
    setFixedSize(w, h);
    Check1->move(twips(120), h - twips(375) - std::max(1, twips(20)));

    Line1 = {QPoint(0, 0), QPoint(0, kLineEnd)};
    Line2 = {QPoint(0, 0), QPoint(kLineEnd, 0)};
    Line3 = {QPoint(w - 1, 0), QPoint(w - 1, kLineEnd)};
    Line4 = {QPoint(0, h - 1), QPoint(kLineEnd, h - 1)};

    show();
    CenterForm(this);
    SplashPause(kSplashSeconds);
    hide();
}

void Splash::SplashPause(double seconds)
{
    const qint64 start = m_platform.clockMs();
    const qint64 wait = static_cast<qint64>(seconds * 1000.0);
    for (;;) {
        const qint64 elapsed = m_platform.clockMs() - start;
        if (elapsed >= wait || m_platform.hasEnded())
            return;
        // Events keep running (the window paints, the box can be clicked)
        // without keeping a processor busy.
        m_platform.pause(static_cast<int>(std::min<qint64>(wait - elapsed, 50)));
    }
}

void Splash::Check1_Click()
{
    m_platform.saveSetting(settings::application(), settings::section(), settings::showAgainKey(),
                           Check1->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

void Splash::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::WindowText), 0));
    for (const Line *line : {&Line1, &Line2, &Line3, &Line4})
        painter.drawLine(line->from, line->to);
}

} // namespace vardenix
