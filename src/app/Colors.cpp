/*
 * Each colour is turned into a luminance by linearising its red, green and blue channels and
 * weighting them; two luminances then give the ratio that readableOnWhite tests against 4.5.
 */
#include "app/Colors.h"

#include <algorithm>
#include <cmath>

namespace vardenix {

namespace {

double channel(double c)
{
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &color)
{
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The 0.05 added to both sides keeps the ratio finite for black: black on white gives (1 +
    // 0.05) / (0 + 0.05) = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOnWhite(const QColor &preferred)
{
    return contrastRatio(preferred, Qt::white) >= 4.5 ? preferred : QColor(Qt::black);
}

} // namespace vardenix
