#pragma once

#include <QElapsedTimer>

#include <cstdio>

namespace vardenix {

// The progress line of a long run on a terminal: files done of those known,
// the rate, and the time left. Shown on standard error only when it is a
// terminal, from half a second into the run, a few times a second, and
// cleared at the end.
class Progress
{
public:
    Progress(std::FILE *err, bool enabled);
    // More files became known (a folder was searched).
    void addTotal(qint64 files) { m_total += files; }
    void fileDone();
    void finish();

private:
    void show();

    std::FILE *m_err;
    bool m_enabled;
    bool m_shown = false;
    qint64 m_total = 0;
    qint64 m_done = 0;
    QElapsedTimer m_clock;
    qint64 m_lastShownMs = -1;
};

} // namespace vardenix
