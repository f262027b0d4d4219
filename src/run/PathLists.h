#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace vardenix {

// Reads the paths of a list as its bytes come: one a line (a CR before the
// line feed dropped, empty lines skipped), or, with `nul`, separated by NUL
// bytes as `find -print0` writes them. A NUL byte in a list of lines is
// refused: the list was meant to be read with -0, and reading it by lines
// would check only its first path.
class PathListParser
{
public:
    PathListParser(QString from, bool nul) : m_from(std::move(from)), m_nul(nul) {}
    // Appends the paths that `block` completes; false, with `error`, for a
    // list that cannot be read this way.
    bool take(const QByteArray &block, QStringList &paths, QString &error);
    // The last path, when the list does not end in a separator.
    void finish(QStringList &paths);

private:
    void add(QByteArray entry, QStringList &paths) const;

    QString m_from;
    bool m_nul;
    QByteArray m_pending;
};

// The paths of a list on standard input, read on a thread of their own as
// they are written, so that a run reports results while a pipeline is still
// writing the list.
class ListedOnStandardInput
{
public:
    ListedOnStandardInput(int fd, bool nul);
    ~ListedOnStandardInput();

    // Waits up to `ms` milliseconds for paths and moves those read into
    // `paths`; false once the list has ended (or could not be read) and
    // every path has been taken.
    bool take(QStringList &paths, int ms);
    QString error();

private:
    void read();

    const int m_fd;
    PathListParser m_parser;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    QStringList m_paths;
    QString m_error;
    bool m_ended = false;
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
};

} // namespace vardenix
