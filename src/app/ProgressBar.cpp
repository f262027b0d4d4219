/*
 * Stores an exact percentage, rejecting non-finite or out-of-range values, and shows it rounded to
 * whole steps.
 */
#include "app/ProgressBar.h"

#include "platform/RunError.h"

#include <cmath>

namespace vardenix {

ProgressBar::ProgressBar(QWidget *parent) : QProgressBar(parent)
{
    setRange(0, kSteps);
    setValue(0);
    setTextVisible(false);
}

void ProgressBar::setExactValue(double value)
{
    if (!std::isfinite(value) || value < 0.0 || value > 100.0)
        throw RunError(QStringLiteral("Invalid property value"));
    m_exact = value;
    // 100/3 maps to lround(33.33) = 33 of 100 steps.
    setValue(static_cast<int>(std::lround(value * kSteps / 100.0)));
    Q_EMIT exactValueChanged(value);
}

} // namespace vardenix
