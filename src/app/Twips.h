#pragma once

#include <QFont>

namespace vardenix {

// Twips (1/1440 inch) to device-independent pixels: 15 twips a pixel. Every
// window position and size is written in twips.
int twips(int value);

// The window's typeface: Arial, bold, at `points` (fontconfig gives the
// metric-compatible Liberation Sans where Arial is not installed).
QFont arialBold(double points);

} // namespace vardenix
