#pragma once

#include <QHash>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <functional>
#include <utility>

namespace vardenix {

// How long a checking process is watched on one file with a limit of
// `seconds` before the run stops it: the process stops itself when the
// limit passes, and is stopped from outside only a little later (it was
// stopped from outside, or is stuck where no alarm reaches it).
inline qint64 watchLimitMs(int seconds)
{
    constexpr qint64 kGraceMs = 5000;
    return qint64(seconds) * 1000 + kGraceMs;
}

// How long the check of a file may take, in seconds (0: no limit): the
// run's own limit, else that of the file's project, looked up once for each
// folder (the files of a folder share their configuration).
class TimeLimits
{
public:
    TimeLimits(int runSeconds, std::function<int(const QString &)> projectSeconds)
        : m_runSeconds(runSeconds), m_projectSeconds(std::move(projectSeconds))
    {
    }

    int forFile(const QString &path)
    {
        if (m_runSeconds > 0 || !m_projectSeconds)
            return std::max(m_runSeconds, 0);
        const QString folder = path.left(std::max<qsizetype>(path.lastIndexOf(QLatin1Char('/')), 0));
        if (const auto known = m_byFolder.constFind(folder); known != m_byFolder.constEnd())
            return *known;
        const int seconds = m_projectSeconds(path);
        m_byFolder.insert(folder, seconds);
        return seconds;
    }

private:
    int m_runSeconds = 0;
    std::function<int(const QString &)> m_projectSeconds;
    QHash<QString, int> m_byFolder;
};

} // namespace vardenix
