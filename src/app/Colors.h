#pragma once

#include <QColor>

namespace vardenix {

// The contrast ratio of two colours, 1 to 21, as accessibility guidelines
// measure it; text wants at least 4.5.
double contrastRatio(const QColor &a, const QColor &b);

// The text colour for the window's white surfaces: the desktop's own where it
// stands out on white, black where it would not (a dark colour scheme's
// light text).
QColor readableOnWhite(const QColor &preferred);

} // namespace vardenix
