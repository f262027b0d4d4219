#include "app/AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace vardenix {

namespace {

QPixmap drawIcon(int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);

    // The page, with its corner folded.
    QPainterPath page;
    page.moveTo(10, 4);
    page.lineTo(42, 4);
    page.lineTo(54, 16);
    page.lineTo(54, 60);
    page.lineTo(10, 60);
    page.closeSubpath();
    p.setPen(QPen(QColor(0x1f, 0x3a, 0x5f), 2.5));
    p.setBrush(QColor(0xf4, 0xf7, 0xfb));
    p.drawPath(page);
    p.setBrush(QColor(0xc9, 0xd6, 0xe6));
    p.drawPolygon(QPolygonF({QPointF(42, 4), QPointF(42, 16), QPointF(54, 16)}));

    // The tag "< >".
    QPen tagPen(QColor(0x2a, 0x6f, 0xb5), 4.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(tagPen);
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(25, 16), QPointF(17, 25), QPointF(25, 34)}));
    p.drawPolyline(QPolygonF({QPointF(39, 16), QPointF(47, 25), QPointF(39, 34)}));

    // The verdict: a green check mark in a disc at the lower right.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2e, 0x9e, 0x4f));
    p.drawEllipse(QPointF(44, 48), 14, 14);
    QPen tick(Qt::white, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(tick);
    p.drawPolyline(QPolygonF({QPointF(37, 48), QPointF(42.5, 53.5), QPointF(51.5, 42)}));
    return pm;
}

} // namespace

QIcon appIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(drawIcon(size));
    return icon;
}

} // namespace vardenix
