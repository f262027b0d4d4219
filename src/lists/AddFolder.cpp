#include "lists/AddFolder.h"

#include "platform/Platform.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardenix {

namespace {

QString systemReason(int errnoValue)
{
    char buffer[256];
    return QString::fromLocal8Bit(strerror_r(errnoValue, buffer, sizeof buffer));
}

// Listing order: by name without regard to case, ties broken by case, so
// users see the same stable order every time. Each name is folded once.
void sortNames(QStringList &names)
{
    if (names.size() < 2)
        return;
    std::vector<std::pair<QString, QString>> keyed;
    keyed.reserve(names.size());
    for (QString &n : names)
        keyed.emplace_back(n.toCaseFolded(), std::move(n));
    std::sort(keyed.begin(), keyed.end());
    for (qsizetype i = 0; i < names.size(); ++i)
        names[i] = std::move(keyed[i].second);
}

struct Entry
{
    QString name;
    unsigned char type; // DT_* from the listing; DT_UNKNOWN when the file system does not say
};

class Directory
{
public:
    explicit Directory(const QString &path) : m_dir(::opendir(QFile::encodeName(path).constData()))
    {
        if (!m_dir)
            m_error = errno;
    }
    ~Directory()
    {
        if (m_dir)
            ::closedir(m_dir);
    }
    Directory(const Directory &) = delete;
    Directory &operator=(const Directory &) = delete;

    bool isOpen() const { return m_dir != nullptr; }
    int error() const { return m_error; }
    int fd() const { return ::dirfd(m_dir); }

    // Every entry but "." and "..".
    QList<Entry> entries()
    {
        QList<Entry> all;
        errno = 0;
        while (dirent *e = ::readdir(m_dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            all.append({QFile::decodeName(e->d_name), e->d_type});
        }
        if (errno != 0)
            m_error = errno;
        return all;
    }

private:
    DIR *m_dir;
    int m_error = 0;
};

// Lets pending window events run at the scan's yield points, but no more
// often than about once a frame: a tree of 100,000 entries would otherwise
// spend more time handling an empty event queue than listing folders.
class Yielder
{
public:
    explicit Yielder(Platform &platform) : m_platform(platform) {}
    // False once the application has ended.
    bool operator()()
    {
        if (!m_timer.isValid() || m_timer.elapsed() >= kIntervalMs) {
            m_platform.doEvents();
            m_timer.start();
        }
        return !m_platform.hasEnded();
    }

private:
    static constexpr qint64 kIntervalMs = 8;
    Platform &m_platform;
    QElapsedTimer m_timer;
};

struct FolderId
{
    dev_t device;
    ino_t inode;
    bool operator==(const FolderId &o) const { return device == o.device && inode == o.inode; }
};

size_t qHash(const FolderId &id, size_t seed = 0)
{
    return ::qHash(static_cast<quint64>(id.device), seed) ^ ::qHash(static_cast<quint64>(id.inode), seed);
}

// Sorted sub-folders of one folder. Pending events are handled before each
// entry is looked at, so the window stays responsive on huge folders.
QStringList subfoldersOf(Yielder &yield, const QString &folder, QSet<FolderId> &visited, ScanProblems &problems,
                         FolderListings *listings)
{
    Directory dir(folder);
    if (!yield())
        return {};
    if (!dir.isOpen()) {
        problems.add(folder, systemReason(dir.error()));
        return {};
    }
    struct stat self {};
    if (::fstat(dir.fd(), &self) == 0)
        visited.insert({self.st_dev, self.st_ino});

    QList<Entry> entries = dir.entries();
    if (dir.error() != 0)
        problems.add(folder, systemReason(dir.error()));
    QStringList names;
    QStringList files;
    for (const Entry &e : entries) {
        if (!yield())
            return {};
        bool isFolder = e.type == DT_DIR;
        bool isFile = e.type == DT_REG;
        if (e.type == DT_UNKNOWN || e.type == DT_LNK) {
            // Links are followed to see whether they name a file; links to
            // folders are not searched.
            struct stat st {};
            const QByteArray native = QFile::encodeName(e.name);
            if (e.type == DT_UNKNOWN && ::fstatat(dir.fd(), native.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                isFolder = S_ISDIR(st.st_mode);
            isFile = !isFolder && ::fstatat(dir.fd(), native.constData(), &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (isFile) {
            files.append(e.name);
            continue;
        }
        // Hidden folders are not searched; a name with "?" is no folder to search.
        if (!isFolder || e.name.startsWith(QLatin1Char('.')) || e.name.contains(QLatin1Char('?')))
            continue;
        struct stat st {};
        if (::fstatat(dir.fd(), QFile::encodeName(e.name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            const FolderId id{st.st_dev, st.st_ino};
            if (visited.contains(id))
                continue; // the same real folder twice (a bind mount): searched once
            visited.insert(id);
        }
        names.append(e.name);
    }
    if (listings)
        listings->insert(folder.left(folder.size() - 1), files);
    sortNames(names);
    for (QString &n : names)
        n = folder + n + QLatin1Char('/');
    return names;
}

} // namespace

void ScanProblems::add(const QString &folder, const QString &reason)
{
    QString key = folder;
    while (key.size() > 1 && key.endsWith(QLatin1Char('/')))
        key.chop(1);
    key.replace(QStringLiteral("//"), QStringLiteral("/"));
    if (folders.contains(key))
        return;
    folders.insert(key);
    if (count++ == 0) {
        firstFolder = folder;
        firstReason = reason;
    }
}

QString ScanProblems::description() const
{
    QString folder = firstFolder;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    folder.replace(QStringLiteral("//"), QStringLiteral("/"));
    QString text = QStringLiteral("The folder %1 could not be read (%2)").arg(folder, firstReason);
    if (count > 1)
        text += QStringLiteral(", nor could %1 other folder%2").arg(count - 1).arg(count > 2 ? QStringLiteral("s") : QString());
    return text + QStringLiteral("; their files were not added.");
}

QString PickFolder(Platform &platform, QWidget *owner, const QString &prompt)
{
    return platform.chooseFolder(owner, prompt);
}

void AppendSubfolders(Platform &platform, QStringList &collection, bool recurse, ScanProblems &problems,
                      FolderListings *listings)
{
    QSet<FolderId> visited;
    for (const QString &start : std::as_const(collection)) {
        struct stat st {};
        if (::stat(QFile::encodeName(start).constData(), &st) == 0)
            visited.insert({st.st_dev, st.st_ino});
    }
    // Level by level: the folders one level below the current level, then
    // the next level below those, until a level has no folders.
    Yielder yield(platform);
    QStringList level = collection;
    QStringList found;
    do {
        QStringList next;
        for (const QString &folder : std::as_const(level)) {
            next += subfoldersOf(yield, folder, visited, problems, listings);
            if (platform.hasEnded())
                return;
        }
        for (const QString &f : std::as_const(next)) {
            if (!yield())
                return;
            found.append(f);
        }
        level = std::move(next);
    } while (recurse && !level.isEmpty());
    collection += found;
}

bool matchesWildcard(const QString &name, const QString &pattern)
{
    if (pattern == QLatin1String("*.*") || pattern == QLatin1String("*"))
        return true;
    // The common case, "*.xml": a suffix without further wildcards.
    if (pattern.startsWith(QLatin1Char('*'))) {
        const QStringView suffix = QStringView(pattern).mid(1);
        if (!suffix.contains(QLatin1Char('*')) && !suffix.contains(QLatin1Char('?'))) {
            if (name.size() < suffix.size())
                return false;
            const QStringView tail = QStringView(name).right(suffix.size());
            // Plain ASCII needs no case folding tables.
            const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
            bool ascii = true;
            for (qsizetype i = 0; i < tail.size(); ++i) {
                const char16_t a = tail[i].unicode();
                const char16_t b = suffix[i].unicode();
                if (a >= 0x80 || b >= 0x80) {
                    ascii = false;
                    break;
                }
                if (lower(a) != lower(b))
                    return false;
            }
            return ascii ? true : tail.compare(suffix, Qt::CaseInsensitive) == 0;
        }
    }
    // "*" and "?" with backtracking to the last star, on case-folded text.
    const QString n = name.toCaseFolded();
    const QString p = pattern.toCaseFolded();
    qsizetype i = 0;
    qsizetype j = 0;
    qsizetype star = -1;
    qsizetype mark = 0;
    while (i < n.size()) {
        if (j < p.size() && p[j] != QLatin1Char('*') && (p[j] == QLatin1Char('?') || p[j] == n[i])) {
            ++i;
            ++j;
        } else if (j < p.size() && p[j] == QLatin1Char('*')) {
            star = j++;
            mark = i;
        } else if (star >= 0) {
            j = star + 1;
            i = ++mark;
        } else {
            return false;
        }
    }
    while (j < p.size() && p[j] == QLatin1Char('*'))
        ++j;
    return j == p.size();
}

QStringList ListFiles(const QString &folder, const QString &pattern, ScanProblems *problems,
                      const FolderListings *listings)
{
    if (listings) {
        const auto found = listings->constFind(folder);
        if (found != listings->constEnd()) {
            QStringList names;
            for (const QString &name : *found) {
                if (matchesWildcard(name, pattern))
                    names.append(name);
            }
            sortNames(names);
            return names;
        }
    }
    const QString path = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    Directory dir(path);
    if (!dir.isOpen()) {
        if (problems)
            problems->add(path, systemReason(dir.error()));
        return {};
    }
    QStringList names;
    for (const Entry &e : dir.entries()) {
        if (!matchesWildcard(e.name, pattern))
            continue;
        bool isFile = e.type == DT_REG;
        if (e.type == DT_LNK || e.type == DT_UNKNOWN) {
            struct stat st {};
            isFile = ::fstatat(dir.fd(), QFile::encodeName(e.name).constData(), &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (isFile)
            names.append(e.name);
    }
    sortNames(names);
    return names;
}

QString joinPath(const QString &folder, const QString &name)
{
    QString path = folder + QLatin1Char('/') + name;
    path.replace(QStringLiteral("//"), QStringLiteral("/"));
    return path;
}

void addFolderTree(Platform &platform, const QString &folder, const QString &pattern, ScanProblems &problems,
                   const std::function<void(const QString &)> &append)
{
    QStringList collection{folder + QLatin1Char('/')};
    FolderListings listings;
    AppendSubfolders(platform, collection, true, problems, &listings);
    for (QString entry : std::as_const(collection)) {
        if (platform.hasEnded())
            return;
        entry.chop(1);
        for (const QString &name : ListFiles(entry, pattern, &problems, &listings)) {
            if (!name.startsWith(QLatin1Char('~')))
                append(joinPath(entry, name));
        }
    }
}

} // namespace vardenix
