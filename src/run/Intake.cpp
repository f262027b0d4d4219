#include "run/Intake.h"

#include "archive/ArchiveNames.h"
#include "paths/FileSystem.h"
#include "paths/NameText.h"
#include "paths/NativePath.h"
#include "run/ArchiveLister.h"
#include "run/PathLists.h"
#include "scan/AddFolder.h"
#include "schema/ProjectConfig.h"

#include <utility>

namespace vardenix {

namespace {

// How long an intake waits for more of a list on standard input before the
// run may report what is ready.
constexpr int kListWaitMs = 20;

bool isFolder(const QString &path)
{
    return path != QLatin1String("-") && fileSystem().isFolder(FilePath::fromText(path));
}

QString absolutePathOf(const QString &path)
{
    return FilePath::fromText(path).absolute().text();
}

} // namespace

int shardOf(const QByteArray &projectName, int shards)
{
    // FNV-1a over the name's bytes: the same split on every machine and run.
    quint64 hash = 1469598103934665603ull;
    for (const char c : projectName) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return static_cast<int>(hash % static_cast<quint64>(shards)) + 1;
}

Intake::Intake(IntakeRules rules, ConfigLookup configFor, ArchiveLister &lister, IntakeSink &sink, KeepGoing keepGoing)
    : m_rules(std::move(rules)),
      m_configFor(std::move(configFor)),
      m_lister(lister),
      m_sink(sink),
      m_keepGoing(std::move(keepGoing)),
      m_choice(m_rules.patterns, m_rules.excludes, m_rules.ownFiles),
      m_workingFolder(FilePath::workingFolder())
{
}

// A share of the files, when the run is one of several: by the name a file
// keeps however it was spelled or reached. A part of an archive
// ("book.epub!/ch1.xhtml" in a list) goes where its archive goes: an
// archive's parts are checked in one share.
bool Intake::inShard(const QString &path)
{
    if (m_rules.shards == 1)
        return true;
    std::optional<ArchivePart> part;
    if (path.contains(QLatin1String("!/")))
        part = archivePartOf(path);
    const FilePath file = FilePath::fromText(part ? part->archive : path);
    return shardOf(projectName(file, m_workTrees, m_workingFolder).bytes(), m_rules.shards) == m_rules.shard;
}

// The choice for the files below a folder: the run's, or its project's.
FileChoice Intake::choiceFor(const QString &absoluteFolder, bool sayErrors)
{
    QString configError;
    const std::shared_ptr<const ProjectConfig> config = m_configFor(absoluteFolder, configError);
    if (sayErrors && !configError.isEmpty())
        m_sink.say(lineText(configError) + "\n");
    return config && m_rules.projectChoice ? m_choice.forProject(*config) : m_choice;
}

std::vector<Intake::Named> Intake::sort(const QStringList &paths)
{
    std::vector<Named> named;
    for (const QString &path : paths) {
        const bool folder = isFolder(path);
        if (folder)
            m_sink.root(absolutePathOf(path));
        else if (path != QLatin1String("-") && !inShard(path))
            continue;
        named.push_back({path, folder});
    }
    return named;
}

void Intake::take(const Named &item)
{
    if (item.folder)
        takeFolder(item.path);
    else
        takeFile(item.path);
}

// With --force-exclude, a named file that a folder search would leave out:
// by the run's or its project's exclusions (the file or a folder above it,
// below the working folder), or by its name.
bool Intake::namedLeftOut(const QString &path)
{
    if (!m_rules.forceExclude || path == QLatin1String("-"))
        return false;
    const FilePath absolute = FilePath::fromText(path).absolute(m_workingFolder);
    const std::optional<FilePath> below = absolute.relativeTo(m_workingFolder);
    const QString base = below ? m_workingFolder.text() : QString();
    const QString relative = below ? below->text() : absolute.text().mid(1);
    const FileChoice choice = choiceFor(absolute.folder().text(), false);
    if (!choice.takesName(relative.section(QLatin1Char('/'), -1), path))
        return true;
    for (qsizetype slash = relative.indexOf(QLatin1Char('/')); slash > 0;
         slash = relative.indexOf(QLatin1Char('/'), slash + 1)) {
        if (choice.leavesOut(relative.left(slash), base))
            return true;
    }
    return choice.leavesOut(relative, base);
}

// Which parts of a named archive are left out: as a folder search leaves
// out files, by the run's and the archive's project's exclusions, matched
// against the part's path below the working folder. An archive that those
// exclusions leave out itself was named all the same: every part of it is
// taken.
std::function<bool(const QString &)> Intake::partsLeftOut(const QString &archive)
{
    const FilePath absolute = FilePath::fromText(archive).absolute(m_workingFolder);
    const FileChoice choice = choiceFor(absolute.folder().text(), false);
    const auto leaves = [choice, workingFolder = m_workingFolder](const QString &path) {
        const FilePath full = FilePath::fromText(path).absolute(workingFolder);
        const std::optional<FilePath> below = full.relativeTo(workingFolder);
        return below ? choice.leavesOut(below->text(), workingFolder.text())
                     : choice.leavesOut(full.text().mid(1), QString());
    };
    if (leaves(archive))
        return [](const QString &) { return false; };
    return leaves;
}

// An archive's XML parts, each named ARCHIVE!/ENTRY, in the archive's
// order; the archive itself too when something keeps a part from being
// checked or it holds what is not checked (its result says what), or when
// it was named and holds no XML. `leavesOut` takes a part's path.
void Intake::takeArchive(const QString &archive, PathOrigin origin,
                         const std::function<bool(const QString &)> &leavesOut)
{
    const WorkerListing listing = m_lister.list(archive, m_keepGoing);
    for (const QString &entry : listing.parts) {
        const QString part = archive + QLatin1String("!/") + entry;
        if (leavesOut(part)) {
            ++m_leftOut;
            continue;
        }
        m_sink.file(part, PathOrigin::Named);
    }
    if (!listing.problems.isEmpty() || !listing.notice.isEmpty()
        || (listing.parts.isEmpty() && (origin == PathOrigin::Named || m_rules.emptyArchivesEverywhere)))
        m_sink.file(archive, PathOrigin::Named);
}

void Intake::takeFile(const QString &path)
{
    if (m_choice.isOwnNamedFile(path)) {
        // Half-written while the run goes on: checked, it would fail for
        // no fault of its own.
        m_sink.ownFileLeftOut(path);
    } else if (namedLeftOut(path)) {
        ++m_leftOut;
    } else if (isArchiveName(path) && fileSystem().isFile(FilePath::fromText(path))) {
        takeArchive(path, PathOrigin::Named, partsLeftOut(path));
    } else {
        m_sink.file(path, PathOrigin::Named);
    }
}

void Intake::takeFolder(const QString &folder)
{
    m_searchedFolders = true;
    QString path = folder;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // Paths below the folder, as an exclusion sees them.
    const qsizetype prefix = path == QLatin1String("/") ? 1 : path.size() + 1;
    const QString absoluteFolder = absolutePathOf(path);
    // Its documents' hints may read below it.
    m_sink.root(absoluteFolder);
    const FileChoice choice = choiceFor(absoluteFolder, true);
    QString ignored;
    const std::shared_ptr<const ProjectConfig> config = m_configFor(absoluteFolder, ignored);
    const bool archives = m_rules.archives || (config && config->archives.value_or(false));
    WalkRules rules;
    rules.hiddenFolders = m_rules.hiddenFolders;
    rules.skipFolder = [&](const QString &below) {
        return choice.leavesOut(below.mid(prefix).chopped(1), absoluteFolder);
    };
    const qsizetype before = m_problems.folders.size();
    const QByteArray realFolder = choice.hasOwnFiles() ? canonicalPath(nativePath(path)) : QByteArray();
    addFolderTree(
        m_keepGoing ? m_keepGoing : KeepGoing([] { return true; }), path, QStringLiteral("*.*"), m_problems,
        [&](const QString &file) { takeFound(file, absoluteFolder, prefix, choice, archives, realFolder); }, rules);
    m_sink.batchDone();
    for (qsizetype k = before; k < m_problems.folders.size(); ++k) {
        const auto &[unread, reason] = m_problems.folders.at(k);
        m_sink.say(lineName(unread) + ": error: the folder could not be read (" + lineText(reason)
                   + "); its files were not checked\n");
    }
}

// A file a folder search met: taken by its name, its path below the folder
// and the share; an archive looked into where archives are.
void Intake::takeFound(const QString &file, const QString &absoluteFolder, qsizetype prefix, const FileChoice &choice,
                       bool archives, const QByteArray &realFolder)
{
    const QString relative = file.mid(prefix);
    const bool own = !realFolder.isEmpty()
                     && choice.isOwnFile((realFolder.endsWith('/') ? realFolder : realFolder + '/') + nativePath(relative));
    if (archives && isArchiveName(relative)) {
        if (!choice.leavesOut(relative, absoluteFolder) && !own && inShard(file))
            takeArchive(file, PathOrigin::Listed, [&](const QString &part) {
                return choice.leavesOut(part.mid(prefix), absoluteFolder);
            });
        return;
    }
    if (!choice.takesName(relative.section(QLatin1Char('/'), -1), file) || choice.leavesOut(relative, absoluteFolder)
        || own || !inShard(file))
        return;
    m_sink.file(file, PathOrigin::Listed);
}

QString Intake::takeList(int fd, bool nul, const std::function<void(bool nothingNew)> &waiting)
{
    // The first path is checked while the list is still being written.
    ListedOnStandardInput listed(fd, nul);
    QStringList paths;
    for (bool more = true; more;) {
        paths.clear();
        more = listed.take(paths, kListWaitMs);
        for (const QString &path : std::as_const(paths)) {
            const bool folder = isFolder(path);
            if (folder)
                m_sink.root(absolutePathOf(path));
            else if (!inShard(path))
                continue;
            take({path, folder});
        }
        m_sink.batchDone();
        waiting(paths.isEmpty());
    }
    return listed.error();
}

} // namespace vardenix
