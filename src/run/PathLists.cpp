/*
 * Reads lists of paths, one a line or NUL-separated, into QStringLists. PathListParser keeps each
 * block's unfinished tail until its separator or finish() comes. ListedOnStandardInput runs that
 * parser on a reader thread started on construction and joined on destruction. It hands the paths
 * gathered so far to take() under a mutex, and keeps why the list ended for error().
 */
#include "run/PathLists.h"

#include "paths/NativePath.h"
#include "run/WorkerProcess.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace vardenix {

bool PathListParser::take(const QByteArray &block, QStringList &paths, QString &error)
{
    // A NUL in a line list ends the reading with an error rather than yielding paths that contain
    // it.
    if (!m_nul && block.contains('\0')) {
        error = QStringLiteral("the list %1 holds NUL bytes; read lists that find -print0 writes with -0 (--null)")
                    .arg(m_from);
        return false;
    }
    m_pending += block;
    const char separator = m_nul ? '\0' : '\n';
    qsizetype start = 0;
    // Example: pending "a\nb\nc" yields "a" and "b"; "c" stays in m_pending until its separator
    // comes or finish() runs.
    for (qsizetype end; (end = m_pending.indexOf(separator, start)) >= 0; start = end + 1)
        add(m_pending.mid(start, end - start), paths);
    m_pending.remove(0, start);
    return true;
}

void PathListParser::finish(QStringList &paths)
{
    // The last entry may lack a trailing separator; it is taken here.
    add(m_pending, paths);
    m_pending.clear();
}

void PathListParser::add(QByteArray entry, QStringList &paths) const
{
    // Strips the carriage return of CRLF line endings.
    if (!m_nul && entry.endsWith('\r'))
        entry.chop(1);
    // A file named "-" in a list is that file, not standard input.
    if (entry == "-")
        entry = "./-";
    // Empty entries (blank lines, doubled separators) are skipped.
    if (!entry.isEmpty())
        paths.append(pathFromNative(entry));
}

ListedOnStandardInput::ListedOnStandardInput(int fd, bool nul)
    : m_fd(fd), m_parser(QStringLiteral("-"), nul), m_reader([this] { read(); })
{
}

ListedOnStandardInput::~ListedOnStandardInput()
{
    m_stop.store(true);
    m_reader.join();
}

bool ListedOnStandardInput::take(QStringList &paths, int ms)
{
    std::unique_lock lock(m_mutex);
    m_arrived.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_paths.isEmpty() || m_ended; });
    paths += std::exchange(m_paths, {});
    // False only once the list has ended and this call handed over nothing, so the caller can stop
    // asking.
    return !m_ended || !paths.isEmpty();
}

QString ListedOnStandardInput::error()
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

void ListedOnStandardInput::read()
{
    QStringList paths;
    QString error;
    bool ended = false;
    // What stands in for a closed standard input is no list.
    if (m_fd == STDIN_FILENO && standardStreamWasClosed(STDIN_FILENO)) {
        std::lock_guard lock(m_mutex);
        m_error = QStringLiteral("cannot read the list -: standard input is closed");
        m_ended = true;
        m_arrived.notify_all();
        return;
    }
    while (!ended && !m_stop.load()) {
        pollfd ready{m_fd, POLLIN, 0};
        // The 100 ms timeout lets the loop notice m_stop, set by the destructor, even when no
        // input arrives.
        if (::poll(&ready, 1, 100) == 0)
            continue;
        char block[65536];
        const ssize_t n = ::read(m_fd, block, sizeof block);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            error = QStringLiteral("cannot read the list -: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        // End of file and a read error both end the list, keeping its last unterminated entry.
        if (n <= 0) {
            m_parser.finish(paths);
            ended = true;
        } else if (!m_parser.take(QByteArray(block, n), paths, error)) {
            ended = true;
        }
        // Each block's paths are published as soon as it is parsed, so take() sees the list while
        // it grows.
        std::lock_guard lock(m_mutex);
        m_paths += std::exchange(paths, {});
        m_error = error;
        m_ended = ended;
        m_arrived.notify_all();
    }
}

} // namespace vardenix
