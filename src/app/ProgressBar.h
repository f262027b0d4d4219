#pragma once

#include <QProgressBar>

namespace vardenix {

// A progress bar from 0 to 100 that keeps the exact value it was given (the
// run sets fractions such as 100/3) and draws it in whole percent.
class ProgressBar : public QProgressBar
{
    Q_OBJECT
public:
    explicit ProgressBar(QWidget *parent = nullptr);

    void setExactValue(double value);
    double exactValue() const { return m_exact; }

Q_SIGNALS:
    void exactValueChanged(double value);

private:
    // Whole percent steps: finer ones would repaint the bar for every few files.
    static constexpr int kSteps = 100;
    double m_exact = 0.0;
};

} // namespace vardenix
