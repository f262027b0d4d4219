#pragma once

#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;

namespace vardenix {

class Platform;

// The start-up picture: the first picture of the Splash folder beside the
// executable, for four seconds, in a borderless window with a line along
// each edge and the box "Hide this at next startup".
class Splash : public QWidget
{
    Q_OBJECT
public:
    Splash(Platform &platform, const QString &appFolder);

    // Shows the splash and returns when it has been hidden again, or at once
    // when the user asked not to see it or there is no picture.
    void SplashShow();

    // The picture file SplashShow would show: the first ordinary file of the
    // Splash folder in name order; empty when there is none.
    QString pictureFile() const;

    QCheckBox *Check1 = nullptr;
    QLabel *Image1 = nullptr;

    // The four edge lines, in pixels, as placed by SplashShow.
    struct Line
    {
        QPoint from;
        QPoint to;
    };
    Line Line1;
    Line Line2;
    Line Line3;
    Line Line4;

public Q_SLOTS:
    void Check1_Click();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void SplashPause(double seconds);
    bool showsAtStart() const;

    Platform &m_platform;
    QString m_appFolder;
};

} // namespace vardenix
