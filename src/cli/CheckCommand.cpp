#include "cli/CheckCommand.h"
#include "archive/ArchiveNames.h"
#include "run/ArchiveLister.h"

#include "check/DocumentCheck.h"
#include "run/OrderedCheck.h"
#include "schema/Catalogs.h"
#include "run/CheckProcesses.h"
#include "schema/ProjectConfig.h"
#include "schema/Validation.h"
#include "cli/CheckOptions.h"
#include "cli/Output.h"
#include "paths/PathGlob.h"
#include "cli/Progress.h"
#include "cli/ReportWriter.h"
#include "export/ResultFile.h"
#include "scan/AddFolder.h"
#include "scan/Wildcard.h"
#include "paths/NameText.h"
#include "paths/FileSystem.h"
#include "paths/NativePath.h"
#include "paths/WorkTree.h"
#include "paths/XmlFamily.h"

#include <QElapsedTimer>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <thread>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <optional>
#include <cstdlib>
#include <unistd.h>

#include <vector>

namespace vardenix {

namespace {

struct RunTotals
{
    qsizetype valid = 0;
    qsizetype invalid = 0;
    // Each verdict apart, and the valid files that were validated.
    qsizetype byVerdict[5] = {};
    qsizetype validated = 0;
    qsizetype unreadableFolders = 0;
    // Named files --force-exclude left out.
    qsizetype leftOut = 0;
    // Why the list on standard input could not be read to its end.
    QString listError;
    bool searchedFolders = false;
    bool outOfMemory = false; // the run stopped before every file had its result
    QString checkerFailure;   // why the checks stopped before every file had its result
    // The files whose validation left something unread, with what it was.
    QList<std::pair<QString, QString>> warnings;
};

QByteArray canonicalPath(const QByteArray &path);

// Whether a file's first bytes are those of an XML document: after a byte
// order mark and blanks, a "<" (in UTF-8, UTF-16 or UTF-32). A file that
// is not a regular file, or cannot be read, is taken: its check says why.
bool beginsAsXml(const QString &path)
{
    int error = 0;
    const std::optional<QByteArray> head = fileSystem().readStart(FilePath::fromText(path), kXmlStartBytes, error);
    return !head || startsAsXml(*head);
}

// Which files of a searched folder are checked: those matching an --ext
// (the XML family's name endings without one), not left out by an
// --exclude, and never the run's own report and record files.
class FileChoice
{
public:
    FileChoice(const CheckOptions &options, QSet<QByteArray> ownFiles)
        : m_excludes(options.excludes), m_ownFiles(std::move(ownFiles))
    {
        for (const QString &pattern : options.patterns)
            m_patterns.emplace_back(pattern);
        if (m_patterns.empty()) {
            for (const QString &extension : xmlFamilyExtensions())
                m_family.insert(extension);
            for (const QString &extension : sharedFamilyExtensions())
                m_shared.insert(extension);
        }
    }

    // The choice for a folder that a project's configuration covers: its
    // name endings and exclusions, where the command line gave none.
    FileChoice forProject(const CheckOptions &options, const ProjectConfig &config) const
    {
        FileChoice choice = *this;
        if (options.patterns.isEmpty() && config.extensions) {
            choice.m_family.clear();
            choice.m_shared.clear();
            for (const QString &extension : *config.extensions) {
                if (extension == QLatin1String("*"))
                    choice.m_patterns.emplace_back(QStringLiteral("*"));
                else
                    choice.m_family.insert(extension.toLower());
            }
            if (choice.m_family.isEmpty() && choice.m_patterns.empty())
                choice.m_patterns.emplace_back(QStringLiteral("*"));
        }
        if (options.excludes.isEmpty() && !config.excludes.isEmpty()) {
            choice.m_projectExcludes = PathGlobs(config.excludes);
            choice.m_projectFolder = config.folder;
        }
        return choice;
    }

    // `path`: the file, read for its first bytes where its name ending is
    // one that other formats share.
    bool takesName(const QString &name, const QString &path) const
    {
        if (m_patterns.empty()) {
            const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
            if (dot < 0)
                return false;
            const QString extension = name.mid(dot + 1).toLower();
            if (!m_family.contains(extension))
                return false;
            return !m_shared.contains(extension) || beginsAsXml(path);
        }
        for (const WildcardMatcher &m : m_patterns) {
            if (m.matches(name))
                return true;
        }
        return false;
    }
    // `relative`: the path below the named folder, without a trailing "/";
    // `absoluteFolder`: the named folder's absolute path.
    bool leavesOut(const QString &relative, const QString &absoluteFolder = {}) const
    {
        if (!m_excludes.isEmpty() && m_excludes.matches(relative))
            return true;
        if (m_projectExcludes.isEmpty())
            return false;
        // A project's exclusions are paths below the project's folder.
        const QString absolute = absoluteFolder + QLatin1Char('/') + relative;
        const QString prefix = m_projectFolder == QLatin1String("/") ? m_projectFolder : m_projectFolder + QLatin1Char('/');
        return absolute.startsWith(prefix) && m_projectExcludes.matches(absolute.mid(prefix.size()));
    }
    // `canonical`: the file's absolute path, links in its folders followed.
    bool isOwnFile(const QByteArray &canonical) const { return m_ownFiles.contains(canonical); }
    bool hasOwnFiles() const { return !m_ownFiles.isEmpty(); }
    // Whether a file named on the command line or in a list is one of the
    // run's own (its report, being written): resolved only when its name
    // is one of theirs.
    bool isOwnNamedFile(const QString &path) const
    {
        if (m_ownFiles.isEmpty() || path == QLatin1String("-"))
            return false;
        const QByteArray native = nativePath(path);
        const QByteArray name = native.mid(native.lastIndexOf('/') + 1);
        for (const QByteArray &own : m_ownFiles) {
            if (own.endsWith(QByteArray('/' + name)))
                return m_ownFiles.contains(canonicalPath(native));
        }
        return false;
    }

private:
    std::vector<WildcardMatcher> m_patterns;
    QSet<QString> m_family;
    QSet<QString> m_shared; // endings of m_family that other formats share
    PathGlobs m_excludes;
    PathGlobs m_projectExcludes{QStringList()};
    QString m_projectFolder;
    QSet<QByteArray> m_ownFiles;
};

// A path with every link and "." and ".." resolved; for a file not there
// yet, its folder's resolved path and its name.
QByteArray canonicalPath(const QByteArray &path)
{
    const FilePath given(path);
    if (const std::optional<FilePath> real = fileSystem().realPath(given))
        return real->bytes();
    const std::optional<FilePath> folder = fileSystem().realPath(given.folder());
    return folder ? (*folder / given.fileName()).bytes() : QByteArray();
}

// The files this run writes: the report's, the record files, and where
// its standard output and error lead when a shell sent them to a file.
QSet<QByteArray> ownFilesOf(const ReportStream &stream, const ReportWriter &writer)
{
    QSet<QByteArray> own;
    for (const QByteArray &path : stream.ownFiles() + writer.ownFiles()) {
        if (!path.isEmpty())
            own.insert(canonicalPath(path));
    }
    for (const char *descriptor : {"/proc/self/fd/1", "/proc/self/fd/2"}) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(descriptor, target, sizeof target - 1);
        if (n > 0 && target[0] == '/')
            own.insert(QByteArray(target, n));
    }
    own.remove(QByteArray());
    return own;
}

// The run's files, handed to the checks in batches as they are named or
// found; their results are reported in that order, as soon as each is ready
// and all before it have been reported.
class RunFeed
{
public:
    RunFeed(OrderedCheck &ordered, std::function<void()> beforeWait, std::function<void(CheckResult &&)> report)
        : m_ordered(ordered), m_beforeWait(std::move(beforeWait)), m_report(std::move(report))
    {
    }

    void add(const QString &path, PathOrigin origin)
    {
        if (!m_batch.isEmpty() && origin != m_origin)
            flush();
        m_origin = origin;
        m_batch.append(path);
        if (m_batch.size() >= kBatch)
            flush();
        reportReady(false);
    }

    // Hands over the files not handed over yet, and reports what is ready.
    void flush()
    {
        if (m_batch.isEmpty())
            return;
        m_paths.append(m_batch);
        m_ordered.add(m_batch, m_origin);
        m_batch.clear();
    }

    // At the end: every result, waiting for each in turn.
    void finish()
    {
        flush();
        reportReady(true);
    }

    // The results ready now, in order.
    void reportReady() { reportReady(false); }

private:
    static constexpr qsizetype kBatch = 32;

    void reportReady(bool wait)
    {
        while (m_reported < m_paths.size()) {
            if (!m_pending) {
                // Most results are ready when their turn comes: one turn of the lock.
                if (std::optional<CheckResult> ready = m_ordered.takeIfReady(m_reported, m_paths.at(m_reported))) {
                    m_report(std::move(*ready));
                    ++m_reported;
                    continue;
                }
                m_pending = m_ordered.request(m_reported, m_paths.at(m_reported));
            }
            if (!m_ordered.isReady(*m_pending)) {
                if (!wait)
                    return;
                // What is reported so far goes out before the run waits.
                m_beforeWait();
                // A run stopped for want of memory, or by its checker's
                // failure, reports no further.
                if (!m_ordered.waitFor(*m_pending, -1)
                    && (m_ordered.ranOutOfMemory() || !m_ordered.checkerFailure().isEmpty()))
                    return;
            }
            m_report(m_ordered.take(*m_pending));
            m_pending.reset();
            ++m_reported;
        }
    }

    OrderedCheck &m_ordered;
    std::function<void()> m_beforeWait;
    std::function<void(CheckResult &&)> m_report;
    QStringList m_paths;
    QStringList m_batch;
    PathOrigin m_origin = PathOrigin::Named;
    qsizetype m_reported = 0;
    std::optional<OrderedCheck::Ticket> m_pending;
};

// The paths of a list on standard input, read on a thread of their own as
// they are written, so that a run reports results while a pipeline is still
// writing the list.
class ListedOnStandardInput
{
public:
    ListedOnStandardInput(int fd, bool nul)
        : m_fd(fd), m_parser(QStringLiteral("-"), nul), m_reader([this] { read(); })
    {
    }
    ~ListedOnStandardInput()
    {
        m_stop.store(true);
        m_reader.join();
    }

    // Waits up to `ms` milliseconds for paths and moves those read into
    // `paths`; false once the list has ended (or could not be read) and
    // every path has been taken.
    bool take(QStringList &paths, int ms)
    {
        std::unique_lock lock(m_mutex);
        m_arrived.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_paths.isEmpty() || m_ended; });
        paths += std::exchange(m_paths, {});
        return !m_ended || !paths.isEmpty();
    }
    QString error()
    {
        std::lock_guard lock(m_mutex);
        return m_error;
    }

private:
    void read()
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
            if (::poll(&ready, 1, 100) == 0)
                continue;
            char block[65536];
            const ssize_t n = ::read(m_fd, block, sizeof block);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n < 0)
                error = QStringLiteral("cannot read the list -: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            if (n <= 0) {
                m_parser.finish(paths);
                ended = true;
            } else if (!m_parser.take(QByteArray(block, n), paths, error)) {
                ended = true;
            }
            std::lock_guard lock(m_mutex);
            m_paths += std::exchange(paths, {});
            m_error = error;
            m_ended = ended;
            m_arrived.notify_all();
        }
    }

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

// How long the run waits for more of a list on standard input before it
// reports what is ready.
constexpr int kListWaitMs = 20;

bool isFolder(const QString &path)
{
    return path != QLatin1String("-") && fileSystem().isFolder(FilePath::fromText(path));
}

QString absolutePathOf(const QString &path)
{
    return FilePath::fromText(path).absolute().text();
}

// The paths as given, in one ordered run: a file is checked as it is; a
// folder is searched when its turn comes, and its files are checked in the
// order walked, while the walk goes on.
RunTotals runChecks(const CheckOptions &options, const FileChoice &baseChoice, Validation &validation,
                    ReportWriter &writer, ReportStream &stream, Progress &progress, std::FILE *in, std::FILE *err,
                    const QByteArray &checkingProgram)
{
    RunTotals totals;
    ScanProblems problems;
    const KeepGoing always = [] { return true; };
    const auto count = [&](const CheckResult &result) {
        result.valid() ? ++totals.valid : ++totals.invalid;
        ++totals.byVerdict[static_cast<int>(result.verdict)];
        if (result.verdict == Verdict::Valid && !result.schema.isEmpty())
            ++totals.validated;
        writer.file(result);
        if (!result.warning.isEmpty())
            totals.warnings.append({result.path, result.warning});
        progress.fileDone();
    };
    // A share of the files, when the run is one of several.
    // A share of the files, when the run is one of several: by the name a
    // file keeps however it was spelled or reached.
    const FilePath workingFolder = FilePath::workingFolder();
    WorkTrees workTrees;
    // A part of an archive ("book.epub!/ch1.xhtml" in a list) goes where its
    // archive goes: an archive's parts are checked in one share.
    const auto inShard = [&](const QString &path) {
        if (options.shards == 1)
            return true;
        std::optional<ArchivePart> part;
        if (path.contains(QLatin1String("!/")))
            part = archivePartOf(path);
        const FilePath file = FilePath::fromText(part ? part->archive : path);
        return shardOf(projectName(file, workTrees, workingFolder).bytes(), options.shards) == options.shard;
    };
    // Each named path is known as a file or a folder before anything is
    // checked. Every folder named is a root for the hints from the start:
    // what a document may read never depends on which folder was searched
    // first.
    struct Named
    {
        QString path;
        bool folder;
    };
    std::vector<Named> named;
    for (const QString &path : options.paths) {
        const bool folder = isFolder(path);
        if (folder)
            validation.addRoot(absolutePathOf(path));
        else if (path != QLatin1String("-") && !inShard(path))
            continue;
        named.push_back({path, folder});
    }

    const InProcessChecker::CheckFunction checkHere = [&](const QString &path, PathOrigin origin,
                                                      const std::atomic<bool> &stop) {
        return path == QLatin1String("-") ? validation.checkStandardInput(options.stdinName)
                                          : validation.check(path, &stop, origin);
    };
    const std::shared_ptr<const Supervision> supervision =
        superviseChecks(checkingProgram, validation, options.stdinName, options.timeoutSeconds,
                        options.maxMemorySet ? options.maxMemory : memoryPerProcess(options.jobs));
    OrderedCheck ordered({}, options.jobs, makeChecker(checkHere, supervision));
    // Archives are listed in a checking process of their own, where the
    // files are checked in such processes.
    ArchiveLister lister(supervision ? std::optional<WorkerLaunch>(supervision->launch) : std::nullopt,
                         options.archiveLimits);
    RunFeed feed(ordered, [&] { stream.flush(); }, [&](CheckResult &&result) { count(result); });

    // With --force-exclude, a named file that a folder search would leave
    // out: by the command line's or its project's exclusions (the file or a
    // folder above it, below the working folder), or by its name.
    const auto leftOut = [&](const QString &path) {
        if (!options.forceExclude || path == QLatin1String("-"))
            return false;
        const FilePath absolute = FilePath::fromText(path).absolute(workingFolder);
        const std::optional<FilePath> below = absolute.relativeTo(workingFolder);
        const QString base = below ? workingFolder.text() : QString();
        const QString relative = below ? below->text() : absolute.text().mid(1);
        QString configError;
        const std::shared_ptr<const ProjectConfig> config =
            validation.configForFolder(absolute.folder().text(), configError);
        const FileChoice choice = config ? baseChoice.forProject(options, *config) : baseChoice;
        if (!choice.takesName(relative.section(QLatin1Char('/'), -1), path))
            return true;
        for (qsizetype slash = relative.indexOf(QLatin1Char('/')); slash > 0;
             slash = relative.indexOf(QLatin1Char('/'), slash + 1)) {
            if (choice.leavesOut(relative.left(slash), base))
                return true;
        }
        return choice.leavesOut(relative, base);
    };
    // An archive's XML parts, each named ARCHIVE!/ENTRY, in the archive's
    // order; the archive itself too when something keeps a part from being
    // checked or it holds what is not checked (its result says what), or
    // when it was named and holds no XML.
    // `leavesOut` takes a part's path below the searched folder (or the
    // working folder).
    const auto addArchive = [&](const QString &archive, PathOrigin origin,
                                const std::function<bool(const QString &)> &leavesOut) {
        const WorkerListing listing = lister.list(archive);
        for (const QString &entry : listing.parts) {
            const QString part = archive + QLatin1String("!/") + entry;
            if (leavesOut(part)) {
                ++totals.leftOut;
                continue;
            }
            progress.addTotal(1);
            feed.add(part, PathOrigin::Named);
        }
        if (!listing.problems.isEmpty() || !listing.notice.isEmpty()
            || (listing.parts.isEmpty() && origin == PathOrigin::Named)) {
            progress.addTotal(1);
            feed.add(archive, PathOrigin::Named);
        }
    };
    // Which parts of a named archive are left out: as a folder search
    // leaves out files, by the command line's and the archive's project's
    // exclusions, matched against the part's path below the working folder.
    // An archive that those exclusions leave out itself was named all the
    // same: every part of it is taken.
    const auto partsLeftOut = [&](const QString &archive) -> std::function<bool(const QString &)> {
        const FilePath absolute = FilePath::fromText(archive).absolute(workingFolder);
        QString configError;
        const std::shared_ptr<const ProjectConfig> config =
            validation.configForFolder(absolute.folder().text(), configError);
        const FileChoice choice = config ? baseChoice.forProject(options, *config) : baseChoice;
        const auto leaves = [choice, workingFolder](const QString &path) {
            const FilePath full = FilePath::fromText(path).absolute(workingFolder);
            const std::optional<FilePath> below = full.relativeTo(workingFolder);
            return below ? choice.leavesOut(below->text(), workingFolder.text())
                         : choice.leavesOut(full.text().mid(1), QString());
        };
        if (leaves(archive))
            return [](const QString &) { return false; };
        return leaves;
    };
    const auto checkNamed = [&](const Named &item) {
        if (!item.folder) {
            if (baseChoice.isOwnNamedFile(item.path)) {
                // Half-written while the run goes on: checked, it would
                // fail for no fault of its own.
                printBytes(err, "vardenix-check: " + lineName(item.path)
                                    + ": this run writes its report there; it was not checked\n");
            } else if (leftOut(item.path)) {
                ++totals.leftOut;
            } else if (isArchiveName(item.path) && fileSystem().isFile(FilePath::fromText(item.path))) {
                addArchive(item.path, PathOrigin::Named, partsLeftOut(item.path));
            } else {
                progress.addTotal(1);
                feed.add(item.path, PathOrigin::Named);
            }
            return;
        }
        totals.searchedFolders = true;
        QString path = item.path;
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        // Paths below the folder, as --exclude sees them.
        const qsizetype prefix = path == QLatin1String("/") ? 1 : path.size() + 1;
        const QString absoluteFolder = absolutePathOf(path);
        // Its documents' hints may read below it.
        validation.addRoot(absoluteFolder);
        ordered.addRoot(absoluteFolder);
        QString configError;
        const std::shared_ptr<const ProjectConfig> config = validation.configForFolder(absoluteFolder, configError);
        if (!configError.isEmpty())
            printBytes(err, lineText(configError) + "\n");
        const FileChoice choice = config ? baseChoice.forProject(options, *config) : baseChoice;
        const bool archives = options.archives || (config && config->archives.value_or(false));
        WalkRules rules;
        rules.hiddenFolders = options.hiddenFolders;
        rules.skipFolder = [&](const QString &folder) {
            return choice.leavesOut(folder.mid(prefix).chopped(1), absoluteFolder);
        };
        const qsizetype before = problems.folders.size();
        const QByteArray realFolder = choice.hasOwnFiles() ? canonicalPath(nativePath(path)) : QByteArray();
        const auto ownFile = [&](const QString &relative) {
            return !realFolder.isEmpty()
                   && choice.isOwnFile((realFolder.endsWith('/') ? realFolder : realFolder + '/') + nativePath(relative));
        };
        addFolderTree(
            always, path, QStringLiteral("*.*"), problems,
            [&](const QString &file) {
                const QString relative = file.mid(prefix);
                if (archives && isArchiveName(relative)) {
                    if (!choice.leavesOut(relative, absoluteFolder) && !ownFile(relative) && inShard(file))
                        addArchive(file, PathOrigin::Listed, [&](const QString &part) {
                            return choice.leavesOut(part.mid(prefix), absoluteFolder);
                        });
                    return;
                }
                if (!choice.takesName(relative.section(QLatin1Char('/'), -1), file)
                    || choice.leavesOut(relative, absoluteFolder) || ownFile(relative) || !inShard(file))
                    return;
                progress.addTotal(1);
                feed.add(file, PathOrigin::Listed);
            },
            rules);
        feed.flush();
        for (qsizetype k = before; k < problems.folders.size(); ++k) {
            const auto &[folder, reason] = problems.folders.at(k);
            printBytes(err, lineName(folder) + ": error: the folder could not be read ("
                                + lineText(reason) + "); its files were not checked\n");
        }
    };
    for (const Named &item : named)
        checkNamed(item);
    // The paths standard input lists, checked as they come: the first is
    // checked while the list is still being written.
    if (options.listOnStandardInput) {
        ListedOnStandardInput listed(::fileno(in), options.nulLists);
        QStringList paths;
        for (bool more = true; more;) {
            paths.clear();
            more = listed.take(paths, kListWaitMs);
            for (const QString &path : std::as_const(paths)) {
                const bool folder = isFolder(path);
                if (folder) {
                    validation.addRoot(absolutePathOf(path));
                } else if (!inShard(path)) {
                    continue;
                }
                checkNamed({path, folder});
            }
            feed.flush();
            feed.reportReady();
            if (paths.isEmpty())
                stream.flush();
        }
        totals.listError = listed.error();
    }
    feed.finish();
    totals.outOfMemory = ordered.ranOutOfMemory();
    totals.checkerFailure = ordered.checkerFailure();
    // Said once, when the system let fewer checks run at once than were
    // asked for, or the checking processes could not be started.
    if (const QString problem = ordered.supervisionProblem(); !problem.isEmpty())
        print(err, QStringLiteral("vardenix-check: the checking processes could not be started (%1); files were "
                                  "checked in this process, with no limit on each file's time or memory\n")
                       .arg(problem));
    if (ordered.startedWorkers() == 0)
        print(err, QStringLiteral("vardenix-check: no worker could be started; checking one file at a time\n"));
    else if (ordered.startedWorkers() < ordered.askedWorkers())
        print(err, QStringLiteral("vardenix-check: %1 of %2 workers could be started; checking with %1\n")
                       .arg(ordered.startedWorkers())
                       .arg(ordered.askedWorkers()));
    totals.unreadableFolders = problems.folders.size();
    return totals;
}

// The last line: how many files, and how each fared. Where nothing was
// validated it is the line of a well-formedness check.
QString summaryLine(const CheckOptions &options, const RunTotals &totals, double seconds)
{
    const auto n = [&](Verdict verdict) { return totals.byVerdict[static_cast<int>(verdict)]; };
    const QString time = QString::number(seconds, 'f', 2);
    const qsizetype all = totals.valid + totals.invalid;
    const bool validation = options.validate || !options.schema.isEmpty() || totals.validated > 0
                            || n(Verdict::Invalid) + n(Verdict::SchemaProblem) + n(Verdict::NoSchema) > 0;
    const QString files = all == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(all);
    if (!validation)
        return QStringLiteral("vardenix-check: %1 checked, %2 valid, %3 invalid, %4 s\n")
            .arg(files, QString::number(totals.valid), QString::number(totals.invalid), time);
    return QStringLiteral("vardenix-check: %1 checked: %2 valid, %3 well-formed with no schema, %4 not valid "
                          "against their schema, %5 not well-formed, %6 whose schema could not be used, %7 s\n")
        .arg(files, QString::number(n(Verdict::Valid)), QString::number(n(Verdict::NoSchema)),
             QString::number(n(Verdict::Invalid)), QString::number(n(Verdict::Malformed)),
             QString::number(n(Verdict::SchemaProblem)), time);
}

// The run's counts as one JSON object, written whole or not at all: what
// the runs of a split add up (each count is a sum; "shard" says which share).
bool writeSummary(const CheckOptions &options, const RunTotals &totals, int status, QString &error)
{
    const auto n = [&](Verdict verdict) { return QByteArray::number(totals.byVerdict[static_cast<int>(verdict)]); };
    const QByteArray json = "{\"files\":" + QByteArray::number(totals.valid + totals.invalid)
                            + ",\"valid\":" + n(Verdict::Valid) + ",\"noSchema\":" + n(Verdict::NoSchema)
                            + ",\"invalid\":" + n(Verdict::Invalid) + ",\"malformed\":" + n(Verdict::Malformed)
                            + ",\"schemaProblem\":" + n(Verdict::SchemaProblem)
                            + ",\"unreadableFolders\":" + QByteArray::number(totals.unreadableFolders)
                            + ",\"shard\":\"" + QByteArray::number(options.shard) + '/'
                            + QByteArray::number(options.shards) + "\",\"exitStatus\":" + QByteArray::number(status)
                            + "}\n";
    ResultFile file(options.summaryOut, ResultFile::Audience::Lines);
    if (!file.open() || !file.writeBytes(json) || !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

bool useColor(const CheckOptions &options, const ReportStream &out)
{
    switch (options.color) {
    case ColorMode::Always:
        return true;
    case ColorMode::Never:
        return false;
    case ColorMode::Auto:
        break;
    }
    return out.isTerminal() && qEnvironmentVariableIsEmpty("NO_COLOR");
}

} // namespace

int runCheckCommand(const QStringList &arguments, std::FILE *in, std::FILE *out, std::FILE *err,
                    const QByteArray &checkingProgram)
{
    const ParsedCommandLine parsed = parseCheckOptions(arguments, in, out, err);
    if (!parsed.options)
        return parsed.exitStatus;
    const CheckOptions &options = *parsed.options;

    QElapsedTimer timer;
    timer.start();

    // Each job holds a few descriptors in the run and a checking process
    // holds a document, its schema and what they include: with fewer than
    // that, files would fail for the run's shortage, not their own.
    const quint64 descriptorsNeeded = 32 + 8 * static_cast<quint64>(std::max(options.jobs, 1));
    if (const quint64 limit = descriptorLimit(); limit < descriptorsNeeded) {
        print(err, QStringLiteral("vardenix-check: a run of %1 at once needs at least %2 open files, and the limit is "
                                  "%3 (ulimit -n); raise the limit or ask for fewer jobs (-j)\n")
                       .arg(options.jobs == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(options.jobs))
                       .arg(descriptorsNeeded)
                       .arg(limit));
        return 2;
    }

    ReportStream stream(out);
    QString error;
    if (!options.output.isEmpty() && !stream.openFile(options.output, error))
        return usageError(err, error);
    const ReportContext context{stream,           err,
                                useColor(options, stream), options.withErrors,
                                options.validOut, options.invalidOut,
                                options.strictNames};
    const std::unique_ptr<ReportWriter> writer = options.format->make(context);
    if (!writer->open(error))
        return usageError(err, error);

    ValidationOptions validationOptions;
    validationOptions.schema = options.schema;
    validationOptions.hints = options.validate;
    validationOptions.xinclude = options.xinclude;
    validationOptions.archiveLimits = options.archiveLimits;
    validationOptions.useConfig = !options.noConfig;
    validationOptions.config = options.config;
    Validation validation(validationOptions);
    if (const QString problem = validation.prepare(); !problem.isEmpty())
        return usageError(err, problem);
    if (validation.asked()) {
        QStringList leftOut;
        CatalogSet::systemCatalogFiles(&leftOut);
        for (const QString &catalog : std::as_const(leftOut))
            printBytes(err, "vardenix-check: warning: XML_CATALOG_FILES names " + lineText(catalog)
                                + ", which is not a local file; catalogs are never fetched: it was left out\n");
    }

    Progress progress(err, !options.quiet);
    const FileChoice choice(options, ownFilesOf(stream, *writer));
    const RunTotals totals = runChecks(options, choice, validation, *writer, stream, progress, in, err, checkingProgram);
    progress.finish();
    for (const auto &[path, warning] : std::as_const(totals.warnings))
        printBytes(err, "vardenix-check: warning: " + lineText(path) + ": " + warning.toUtf8() + '\n');
    if (totals.searchedFolders) {
        for (const QString &rule : validation.unusedRules())
            printBytes(err, "vardenix-check: warning: " + lineText(rule) + ": the rule matched no file checked\n");
    }
    // A list on standard input that could not be read to its end is a
    // usage error, as a list file is, whatever was checked before it.
    if (!totals.listError.isEmpty() && totals.valid + totals.invalid == 0)
        return usageError(err, totals.listError);
    // A commit whose files are all excluded has nothing wrong with it.
    if (totals.valid + totals.invalid == 0 && totals.leftOut > 0) {
        if (!options.quiet)
            print(err, QStringLiteral("vardenix-check: every file named was left out (--force-exclude)\n"));
        return 0;
    }
    if (totals.valid + totals.invalid == 0) {
        // A share with no file adds nothing, and says so in its summary.
        if (options.shards > 1 && !options.summaryOut.isEmpty() && !writeSummary(options, totals, 0, error))
            return usageError(err, error);
        print(err, options.shards > 1 ? QStringLiteral("vardenix-check: no file found to check in share %1/%2\n")
                                            .arg(options.shard)
                                            .arg(options.shards)
                                      : QStringLiteral("vardenix-check: no file found to check\n"));
        return options.shards > 1 ? 0 : 2;
    }
    int status = totals.invalid > 0 || totals.unreadableFolders > 0 ? 1 : 0;
    QStringList failures;
    if (!options.summaryOut.isEmpty() && !writeSummary(options, totals, status, error))
        failures.append(error);
    if (!totals.listError.isEmpty())
        failures.append(totals.listError);
    if (totals.outOfMemory)
        failures.append(QStringLiteral("the run ran out of memory (a limit on its address space, ulimit -v) and "
                                       "stopped; files after the last one reported were not checked"));
    if (!totals.checkerFailure.isEmpty())
        failures.append(QStringLiteral("the checks stopped (%1); files after the last one reported were not checked")
                            .arg(totals.checkerFailure));
    if (!writer->finish(error))
        failures += error.split(QLatin1Char('\n'));
    if (!stream.finish(error))
        failures.append(error);
    for (const QString &line : std::as_const(failures))
        print(err, QStringLiteral("vardenix-check: %1\n").arg(line));
    if (!failures.isEmpty())
        status = 2;
    if (!options.quiet)
        print(err, summaryLine(options, totals, timer.nsecsElapsed() / 1e9));
    return status;
}

} // namespace vardenix
