/*
 * Converts twips to pixels at 15 a pixel, rounded to nearest (22 twips gives 1), and builds the
 * bold Arial font.
 */
#include "app/Twips.h"

#include <cmath>

namespace vardenix {

int twips(int value)
{
    return static_cast<int>(std::lround(value / 15.0));
}

QFont arialBold(double points)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

} // namespace vardenix
