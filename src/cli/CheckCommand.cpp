#include "cli/CheckCommand.h"

#include "check/DocumentCheck.h"
#include "check/OrderedCheck.h"
#include "cli/CheckOptions.h"
#include "cli/Output.h"
#include "cli/PathGlob.h"
#include "cli/Progress.h"
#include "cli/ReportWriter.h"
#include "scan/AddFolder.h"
#include "scan/Wildcard.h"
#include "paths/NameText.h"
#include "paths/NativePath.h"

#include <QElapsedTimer>
#include <QSet>

#include <climits>
#include <cstdlib>
#include <unistd.h>

#include <vector>

namespace vardenix {

namespace {

struct RunTotals
{
    qsizetype valid = 0;
    qsizetype invalid = 0;
    qsizetype unreadableFolders = 0;
    bool toldFewerWorkers = false;
};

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
        }
    }

    bool takesName(const QString &name) const
    {
        if (m_patterns.empty()) {
            const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
            return dot >= 0 && m_family.contains(name.mid(dot + 1).toLower());
        }
        for (const WildcardMatcher &m : m_patterns) {
            if (m.matches(name))
                return true;
        }
        return false;
    }
    // `relative`: the path below the named folder, without a trailing "/".
    bool leavesOut(const QString &relative) const { return !m_excludes.isEmpty() && m_excludes.matches(relative); }
    // `canonical`: the file's absolute path, links in its folders followed.
    bool isOwnFile(const QByteArray &canonical) const { return m_ownFiles.contains(canonical); }
    bool hasOwnFiles() const { return !m_ownFiles.isEmpty(); }

private:
    std::vector<WildcardMatcher> m_patterns;
    QSet<QString> m_family;
    PathGlobs m_excludes;
    QSet<QByteArray> m_ownFiles;
};

// A path with every link and "." and ".." resolved; for a file not there
// yet, its folder's resolved path and its name.
QByteArray canonicalPath(const QByteArray &path)
{
    char resolved[PATH_MAX];
    if (::realpath(path.constData(), resolved))
        return QByteArray(resolved);
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : path.left(slash));
    if (!::realpath(folder.constData(), resolved))
        return {};
    const QByteArray base(resolved);
    return (base.endsWith('/') ? base : base + '/') + path.mid(slash + 1);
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

// The paths as given: files are checked as they are; a folder is searched
// when its turn comes, and its files are checked in the order walked.
RunTotals runChecks(const CheckOptions &options, const FileChoice &choice, ReportWriter &writer, Progress &progress,
                    std::FILE *err)
{
    RunTotals totals;
    ScanProblems problems;
    const KeepGoing always = [] { return true; };
    const auto count = [&](const CheckResult &result) {
        result.valid() ? ++totals.valid : ++totals.invalid;
        writer.file(result);
        progress.fileDone();
    };
    const auto checkNamed = [&](const QString &path, const std::atomic<bool> &stop) {
        return path == QLatin1String("-") ? checkStandardInput(options.stdinName) : checkFile(path, &stop);
    };
    const auto checkFound = [](const QString &path, const std::atomic<bool> &stop) { return checkFile(path, &stop); };
    const auto fewerWorkers = [&](int started) {
        if (started > 0 && started < options.jobs && !totals.toldFewerWorkers) {
            totals.toldFewerWorkers = true;
            print(err, QStringLiteral("vardenix-check: %1 of %2 workers could be started; checking with %1\n")
                           .arg(started)
                           .arg(options.jobs));
        }
    };
    progress.addTotal(options.paths.size());
    fewerWorkers(checkInOrder(options.paths, options.jobs, checkNamed, [&](qsizetype, CheckResult &&named) {
        if (!named.folder) {
            count(named);
            return;
        }
        progress.addTotal(-1);
        QString path = named.path;
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        // Paths below the folder, as --exclude sees them.
        const qsizetype prefix = path == QLatin1String("/") ? 1 : path.size() + 1;
        WalkRules rules;
        rules.hiddenFolders = options.hiddenFolders;
        rules.skipFolder = [&](const QString &folder) { return choice.leavesOut(folder.mid(prefix).chopped(1)); };
        QStringList files;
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
                if (choice.takesName(relative.section(QLatin1Char('/'), -1)) && !choice.leavesOut(relative)
                    && !ownFile(relative))
                    files.append(file);
            },
            rules);
        for (qsizetype k = before; k < problems.folders.size(); ++k) {
            const auto &[folder, reason] = problems.folders.at(k);
            printBytes(err, lineName(folder) + ": error: the folder could not be read ("
                                + lineText(reason) + "); its files were not checked\n");
        }
        progress.addTotal(files.size());
        fewerWorkers(checkInOrder(files, options.jobs, checkFound,
                                  [&](qsizetype, CheckResult &&found) { count(found); }));
    }));
    totals.unreadableFolders = problems.folders.size();
    return totals;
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

int runCheckCommand(const QStringList &arguments, std::FILE *in, std::FILE *out, std::FILE *err)
{
    const ParsedCommandLine parsed = parseCheckOptions(arguments, in, out, err);
    if (!parsed.options)
        return parsed.exitStatus;
    const CheckOptions &options = *parsed.options;

    QElapsedTimer timer;
    timer.start();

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

    Progress progress(err, !options.quiet);
    const FileChoice choice(options, ownFilesOf(stream, *writer));
    const RunTotals totals = runChecks(options, choice, *writer, progress, err);
    progress.finish();
    if (totals.valid + totals.invalid == 0) {
        print(err, QStringLiteral("vardenix-check: no file found to check\n"));
        return 2;
    }
    int status = totals.invalid > 0 || totals.unreadableFolders > 0 ? 1 : 0;
    QStringList failures;
    if (!writer->finish(error))
        failures += error.split(QLatin1Char('\n'));
    if (!stream.finish(error))
        failures.append(error);
    for (const QString &line : std::as_const(failures))
        print(err, QStringLiteral("vardenix-check: %1\n").arg(line));
    if (!failures.isEmpty())
        status = 2;
    if (!options.quiet) {
        print(err, QStringLiteral("vardenix-check: %1 files checked, %2 valid, %3 invalid, %4 s\n")
                       .arg(QString::number(totals.valid + totals.invalid), QString::number(totals.valid),
                            QString::number(totals.invalid), QString::number(timer.nsecsElapsed() / 1e9, 'f', 2)));
    }
    return status;
}

} // namespace vardenix
