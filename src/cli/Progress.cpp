/*
 * Draws a throttled progress line on standard error, rewriting it in place with a carriage return
 * and erasing the rest of the line. finish clears the line only if it was ever drawn.
 */
#include "cli/Progress.h"

#include "cli/Output.h"

#include <unistd.h>

namespace vardenix {

namespace {
constexpr qint64 kFirstAfterMs = 500;
constexpr qint64 kEveryMs = 200;
} // namespace

Progress::Progress(std::FILE *err, bool enabled) : m_err(err), m_enabled(enabled && ::isatty(::fileno(err)) == 1)
{
    m_clock.start();
}

void Progress::fileDone()
{
    ++m_done;
    if (!m_enabled)
        return;
    const qint64 now = m_clock.elapsed();
    // Nothing is drawn before half a second, then at most one redraw per 200 ms; files are still
    // counted when nothing is drawn.
    if (now < kFirstAfterMs || (m_lastShownMs >= 0 && now - m_lastShownMs < kEveryMs))
        return;
    m_lastShownMs = now;
    show();
}

void Progress::show()
{
    const double seconds = m_clock.elapsed() / 1000.0;
    const double rate = seconds > 0 ? m_done / seconds : 0;
    QString line = QStringLiteral("\rvardenix-check: %1 of %2 files, %3 files/s")
                       .arg(QString::number(m_done), QString::number(qMax(m_total, m_done)),
                            QString::number(qRound64(rate)));
    if (rate > 0 && m_total > m_done) {
        // For example, 300 files left at 40 files/s gives 7.5, which rounds to 8 and is shown as
        // "0:08".
        const qint64 left = qRound64((m_total - m_done) / rate);
        line += QStringLiteral(", about %1:%2 left")
                    .arg(QString::number(left / 60), QString::number(left % 60).rightJustified(2, QLatin1Char('0')));
    }
    print(m_err, line + QLatin1String("\x1b[K"));
    std::fflush(m_err);
    m_shown = true;
}

void Progress::finish()
{
    if (m_shown) {
        print(m_err, QStringLiteral("\r\x1b[K"));
        std::fflush(m_err);
    }
}

} // namespace vardenix
