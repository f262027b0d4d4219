/*
 * Gathers folders and the files in them. AppendSubfolders walks folder trees level by level
 * through subfoldersOf, which skips hidden folders and any real folder already reached by device
 * and inode, and records unreadable folders in ScanProblems. Given a FolderListings, the walk also
 * keeps each folder's file names, so ListFiles can filter them by wildcard without reading the
 * folder again. addFolderTree runs the walk, then lists the matching files of every folder found
 * and hands each joined path to the caller. A Yielder lets window events run during the scan and
 * stops it once the platform has ended.
 */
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

// With the GNU strerror_r, the returned pointer is the message, which need not be the buffer
// itself.
QString systemReason(int errnoValue)
{
    char buffer[256];
    return QString::fromLocal8Bit(strerror_r(errnoValue, buffer, sizeof buffer));
}

// "*" and "?" matched as file names are, without regard to case; the usual
// patterns ("*.*", "*.xml") take quick ways.
class WildcardMatcher
{
public:
    // The case-folded pattern serves the general match. "*.*" matches every name, even one without
    // a dot. A "*" followed only by ASCII characters other than "*" and "?" becomes a lowered
    // suffix: "*.XML" gives ".xml".
    explicit WildcardMatcher(const QString &pattern) : m_pattern(pattern.toCaseFolded())
    {
        if (pattern == QLatin1String("*.*") || pattern == QLatin1String("*")) {
            m_kind = Every;
            return;
        }
        if (pattern.startsWith(QLatin1Char('*'))) {
            const QStringView rest = QStringView(pattern).mid(1);
            bool ascii = true;
            for (QChar c : rest)
                ascii = ascii && c.unicode() < 0x80 && c != QLatin1Char('*') && c != QLatin1Char('?');
            if (ascii) {
                m_kind = AsciiSuffix;
                m_suffix = rest.toString().toLower();
            }
        }
    }

    bool matches(const QString &name) const
    {
        switch (m_kind) {
        case Every:
            return true;
        case AsciiSuffix: {
            // A name shorter than the suffix cannot end with it.
            if (name.size() < m_suffix.size())
                return false;
            const QChar *tail = name.constData() + (name.size() - m_suffix.size());
            for (qsizetype i = 0; i < m_suffix.size(); ++i) {
                // Only A to Z are lowered, which is enough against an all-ASCII suffix: the tail
                // ".XML" of "DATA.XML" becomes ".xml" and matches.
                char16_t c = tail[i].unicode();
                if (c >= u'A' && c <= u'Z')
                    c += 32;
                if (c != m_suffix.at(i).unicode())
                    return false;
            }
            return true;
        }
        case General:
            break;
        }
        return globMatch(name.toCaseFolded(), m_pattern);
    }

private:
    // "?" takes any one character and "*" any run. On a mismatch the last "*" takes one more
    // character of the name and matching resumes after it. For "ab.xml" against "a*.xml", "*"
    // first takes nothing, "." fails against "b", then "*" takes "b" and the rest matches.
    static bool globMatch(const QString &n, const QString &p)
    {
        // Backtracking to the last "*".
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
        // Stars left at the pattern's end match the empty rest of the name.
        while (j < p.size() && p[j] == QLatin1Char('*'))
            ++j;
        return j == p.size();
    }

    enum Kind { Every, AsciiSuffix, General };
    Kind m_kind = General;
    QString m_pattern;
    QString m_suffix;
};

// Names with any byte of 0x80 or more are decoded as file names by QFile. For pure ASCII, Latin-1
// gives the same text.
QString decodeName(const char *name)
{
    // Plain ASCII names, the usual case, take the quick way.
    const size_t length = std::strlen(name);
    for (size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(name[i]) >= 0x80)
            return QFile::decodeName(QByteArray(name, static_cast<qsizetype>(length)));
    }
    return QString::fromLatin1(name, static_cast<qsizetype>(length));
}

struct Entry
{
    QString name;
    unsigned char type; // DT_* from the listing; DT_UNKNOWN when the file system does not say
};

class Directory
{
public:
    // The errno of a failed open is kept for the caller's problem report.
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
    // Valid only while isOpen() is true.
    int fd() const { return ::dirfd(m_dir); }

    // Every entry but "." and "..".
    QList<Entry> entries()
    {
        QList<Entry> all;
        // readdir signals both the end and an error with null, so errno is cleared first to tell
        // them apart.
        errno = 0;
        while (dirent *e = ::readdir(m_dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            all.append({decodeName(e->d_name), e->d_type});
        }
        // The entries read before an error are still returned.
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
        // The first call always runs events, because the timer has not started. After that, events
        // run at most once every kIntervalMs.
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

// Device and inode name a real folder whatever path reaches it, so a folder seen twice (a bind
// mount) is searched once.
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
    // Folder paths here end with "/": sub-folders are built as folder + name + "/", and the
    // listing key drops that last character.
    Directory dir(folder);
    if (!yield())
        return {};
    if (!dir.isOpen()) {
        problems.add(folder, systemReason(dir.error()));
        return {};
    }
    // The folder itself is marked as visited through its open descriptor.
    struct stat self {};
    if (::fstat(dir.fd(), &self) == 0)
        visited.insert({self.st_dev, self.st_ino});

    QList<Entry> entries = dir.entries();
    // A read error is reported, but the entries read so far are still used.
    if (dir.error() != 0)
        problems.add(folder, systemReason(dir.error()));
    QStringList names;
    QStringList files;
    for (const Entry &e : entries) {
        if (!yield())
            return {};
        // For DT_UNKNOWN, an lstat decides whether the entry is a folder. A link is only followed
        // to see whether it leads to a regular file, so a link to a folder is neither a file nor a
        // folder and is not searched.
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
        // When this lstat fails, the folder is still searched but not marked as visited.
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
    // Sorted on the bare names, then each becomes a path: folder "/data/" and "b" give "/data/b/".
    sortByListingOrder(names);
    for (QString &n : names)
        n = folder + n + QLatin1Char('/');
    return names;
}

} // namespace

// Listing order: by name without regard to case, ties broken by case, so
// users see the same stable order every time. Each name's case-folded key
// is made once, into one buffer, and keys are compared byte by byte.
void sortByListingOrder(QStringList &names)
{
    const qsizetype count = names.size();
    if (count < 2)
        return;
    // All keys share one buffer. spans holds each name's offset and length in it.
    QByteArray keys;
    std::vector<std::pair<qint32, qint32>> spans(static_cast<size_t>(count));
    for (qsizetype i = 0; i < count; ++i) {
        const QString &name = names.at(i);
        const qint32 offset = static_cast<qint32>(keys.size());
        bool ascii = true;
        for (QChar c : name)
            ascii = ascii && c.unicode() < 0x80;
        // For ASCII, lowering A to Z equals case folding, so ASCII keys and UTF-8 folded keys
        // compare consistently.
        if (ascii) {
            keys.resize(offset + name.size());
            char *out = keys.data() + offset;
            for (QChar c : name) {
                const char16_t u = c.unicode();
                *out++ = static_cast<char>(u >= u'A' && u <= u'Z' ? u + 32 : u);
            }
        } else {
            keys.append(name.toCaseFolded().toUtf8());
        }
        spans[static_cast<size_t>(i)] = {offset, static_cast<qint32>(keys.size()) - offset};
    }
    std::vector<qint32> order(static_cast<size_t>(count));
    for (qint32 i = 0; i < count; ++i)
        order[static_cast<size_t>(i)] = i;
    const char *base = keys.constData();
    // Keys are compared over their common bytes, and a key that is a prefix of another sorts
    // first. Equal keys fall back to QString ordering by UTF-16 units, so "A" precedes "a". "B",
    // "a", "A" sort as "A", "a", "B".
    std::sort(order.begin(), order.end(), [&](qint32 a, qint32 b) {
        const auto [oa, la] = spans[static_cast<size_t>(a)];
        const auto [ob, lb] = spans[static_cast<size_t>(b)];
        const int c = std::memcmp(base + oa, base + ob, static_cast<size_t>(std::min(la, lb)));
        if (c != 0)
            return c < 0;
        if (la != lb)
            return la < lb;
        return names.at(a) < names.at(b);
    });
    QStringList sorted;
    sorted.reserve(count);
    for (qint32 i : order)
        sorted.append(std::move(names[i]));
    names = std::move(sorted);
}

// Trailing slashes are dropped and "//" joined so that spellings of one folder count once:
// "/data//x/" becomes "/data/x". The first folder is kept as given, and description() normalises
// it the same way.
void ScanProblems::add(const QString &folder, const QString &reason)
{
    QString key = folder;
    while (key.size() > 1 && key.endsWith(QLatin1Char('/')))
        key.chop(1);
    key.replace(QStringLiteral("//"), QStringLiteral("/"));
    if (seen.contains(key))
        return;
    seen.insert(key);
    folders.append({key, reason});
    if (count++ == 0) {
        firstFolder = folder;
        firstReason = reason;
    }
}

// A count of 2 adds ", nor could 1 other folder". A count of 3 adds "2 other folders".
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

// The starting folders are marked as visited first, so none of them is searched again from below.
// Their paths must end with "/".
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
    // The loop runs at least once, so without recurse exactly one level below the start is added.
    do {
        QStringList next;
        for (const QString &folder : std::as_const(level)) {
            next += subfoldersOf(yield, folder, visited, problems, listings);
            if (platform.hasEnded())
                return;
        }
        // The folders found are appended only after the last level, breadth first. If the platform
        // ends first, nothing is appended.
        for (const QString &f : std::as_const(next)) {
            if (!yield())
                return;
            found.append(f);
        }
        level = std::move(next);
    } while (recurse && !level.isEmpty());
    collection += found;
}

// A new matcher is built on every call.
bool matchesWildcard(const QString &name, const QString &pattern)
{
    return WildcardMatcher(pattern).matches(name);
}

// A folder found in listings, keyed without its trailing "/", is filtered from the kept names.
// Otherwise the folder is read, and only regular files pass, following links. An unreadable folder
// gives an empty list and a problem entry when problems is given.
QStringList ListFiles(const QString &folder, const QString &pattern, ScanProblems *problems,
                      const FolderListings *listings)
{
    if (listings) {
        const auto found = listings->constFind(folder);
        if (found != listings->constEnd()) {
            const WildcardMatcher matcher(pattern);
            QStringList names;
            names.reserve(found->size());
            for (const QString &name : *found) {
                if (matcher.matches(name))
                    names.append(name);
            }
            sortByListingOrder(names);
            return names;
        }
    }
    // This spelling with a trailing "/" is both what is opened and the key reported to problems.
    const QString path = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    Directory dir(path);
    if (!dir.isOpen()) {
        if (problems)
            problems->add(path, systemReason(dir.error()));
        return {};
    }
    const WildcardMatcher matcher(pattern);
    QStringList names;
    for (const Entry &e : dir.entries()) {
        if (!matcher.matches(e.name))
            continue;
        bool isFile = e.type == DT_REG;
        if (e.type == DT_LNK || e.type == DT_UNKNOWN) {
            struct stat st {};
            isFile = ::fstatat(dir.fd(), QFile::encodeName(e.name).constData(), &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (isFile)
            names.append(e.name);
    }
    sortByListingOrder(names);
    return names;
}

// Built in one allocation. "/" and "a" first give "//a", which the replace turns into "/a".
QString joinPath(const QString &folder, const QString &name)
{
    QString path(folder.size() + 1 + name.size(), Qt::Uninitialized);
    QChar *out = path.data();
    std::copy(folder.cbegin(), folder.cend(), out);
    out[folder.size()] = QLatin1Char('/');
    std::copy(name.cbegin(), name.cend(), out + folder.size() + 1);
    // Only a folder on the root ("/", "//sub") can give a doubled separator.
    if (folder.endsWith(QLatin1Char('/')) || folder.startsWith(QLatin1String("//")))
        path.replace(QStringLiteral("//"), QStringLiteral("/"));
    return path;
}

void addFolderTree(Platform &platform, const QString &folder, const QString &pattern, ScanProblems &problems,
                   const std::function<void(const QString &)> &append)
{
    // AppendSubfolders expects folder paths that end with "/".
    QStringList collection{folder + QLatin1Char('/')};
    FolderListings listings;
    AppendSubfolders(platform, collection, true, problems, &listings);
    for (QString entry : std::as_const(collection)) {
        if (platform.hasEnded())
            return;
        // Dropping the "/" makes the entry match its listing key and lets joinPath add the single
        // separator: "/data/b/" becomes "/data/b", and "x.xml" joins as "/data/b/x.xml".
        entry.chop(1);
        for (const QString &name : ListFiles(entry, pattern, &problems, &listings)) {
            // Names starting with "~" are left out.
            if (!name.startsWith(QLatin1Char('~')))
                append(joinPath(entry, name));
        }
    }
}

} // namespace vardenix
