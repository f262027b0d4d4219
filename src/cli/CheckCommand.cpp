#include "cli/CheckCommand.h"

#include "cli/CheckOptions.h"
#include "cli/Output.h"
#include "cli/Progress.h"
#include "cli/ReportWriter.h"
#include "export/ResultFile.h"
#include "paths/NameText.h"
#include "run/ArchiveLister.h"
#include "run/CheckProcesses.h"
#include "run/Intake.h"
#include "run/OrderedCheck.h"
#include "schema/Catalogs.h"
#include "schema/Validation.h"

#include <QElapsedTimer>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unistd.h>
#include <utility>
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

// One run of vardenix-check, phase after phase: the named paths sorted into
// files and folders, the checks started, the named paths and then the list
// on standard input taken (a folder searched when its turn comes, its files
// checked in the order walked while the walk goes on), and every result
// reported in that order.
class CheckRun final : private IntakeSink
{
public:
    CheckRun(const CheckOptions &options, Validation &validation, ReportWriter &writer, ReportStream &stream,
             Progress &progress, std::FILE *err, const QByteArray &checkingProgram, QSet<QByteArray> ownFiles)
        : m_options(options),
          m_validation(validation),
          m_writer(writer),
          m_stream(stream),
          m_progress(progress),
          m_err(err),
          m_checkingProgram(checkingProgram),
          // Archives are listed in a checking process of their own, where
          // the files are checked in such processes.
          m_lister(options.run,
                   !checkingProgram.isEmpty() || workerLauncherRunning() ? std::optional(checkingProgram) : std::nullopt),
          m_intake(intakeRules(options, std::move(ownFiles)),
                   [&validation](const QString &folder, QString &error) {
                       return validation.configForFolder(folder, error);
                   },
                   m_lister, *this)
    {
    }

    RunTotals run(std::FILE *in)
    {
        const std::vector<Intake::Named> named = m_intake.sort(m_options.paths);
        startChecks();
        for (const Intake::Named &item : named)
            m_intake.take(item);
        // The paths standard input lists, checked as they come.
        if (m_options.listOnStandardInput)
            m_totals.listError = m_intake.takeList(::fileno(in), m_options.nulLists, [this](bool nothingNew) {
                m_feed->reportReady();
                if (nothingNew)
                    m_stream.flush();
            });
        m_feed->finish();
        m_totals.outOfMemory = m_ordered->ranOutOfMemory();
        m_totals.checkerFailure = m_ordered->checkerFailure();
        m_totals.leftOut = m_intake.leftOut();
        m_totals.searchedFolders = m_intake.searchedFolders();
        m_totals.unreadableFolders = m_intake.problems().folders.size();
        sayHowChecksRan();
        return m_totals;
    }

private:
    static IntakeRules intakeRules(const CheckOptions &options, QSet<QByteArray> ownFiles)
    {
        IntakeRules rules;
        rules.patterns = options.patterns;
        rules.excludes = options.excludes;
        rules.hiddenFolders = options.hiddenFolders;
        rules.forceExclude = options.forceExclude;
        rules.archives = options.archives;
        rules.shard = options.shard;
        rules.shards = options.shards;
        rules.ownFiles = std::move(ownFiles);
        return rules;
    }

    // The checks start once every named folder is a root: the checking
    // processes are told them first.
    void startChecks()
    {
        Validation &validation = m_validation;
        const QString stdinName = m_options.run.stdinName;
        const InProcessChecker::CheckFunction checkHere = [&validation, stdinName](const QString &path,
                                                                                  PathOrigin origin,
                                                                                  const std::atomic<bool> &stop) {
            return path == QLatin1String("-") ? validation.checkStandardInput(stdinName)
                                              : validation.check(path, &stop, origin);
        };
        m_ordered.emplace(QStringList(), m_options.jobs,
                          makeChecker(checkHere, superviseChecks(m_checkingProgram, m_validation, m_options.run)));
        m_feed.emplace(*m_ordered, [this] { m_stream.flush(); }, [this](CheckResult &&result) { count(result); });
    }

    void count(const CheckResult &result)
    {
        result.valid() ? ++m_totals.valid : ++m_totals.invalid;
        ++m_totals.byVerdict[static_cast<int>(result.verdict)];
        if (result.verdict == Verdict::Valid && !result.schema.isEmpty())
            ++m_totals.validated;
        m_writer.file(result);
        if (!result.warning.isEmpty())
            m_totals.warnings.append({result.path, result.warning});
        m_progress.fileDone();
    }

    // Said once, when the system let fewer checks run at once than were
    // asked for, or the checking processes could not be started.
    void sayHowChecksRan()
    {
        if (const QString problem = m_ordered->supervisionProblem(); !problem.isEmpty())
            print(m_err, QStringLiteral("vardenix-check: the checking processes could not be started (%1); files were "
                                        "checked in this process, with no limit on each file's time or memory\n")
                             .arg(problem));
        if (m_ordered->startedWorkers() == 0)
            print(m_err, QStringLiteral("vardenix-check: no worker could be started; checking one file at a time\n"));
        else if (m_ordered->startedWorkers() < m_ordered->askedWorkers())
            print(m_err, QStringLiteral("vardenix-check: %1 of %2 workers could be started; checking with %1\n")
                             .arg(m_ordered->startedWorkers())
                             .arg(m_ordered->askedWorkers()));
    }

    // What the intake finds.
    void file(const QString &path, PathOrigin origin) override
    {
        m_progress.addTotal(1);
        m_feed->add(path, origin);
    }
    void root(const QString &folder) override
    {
        m_validation.addRoot(folder);
        if (m_ordered)
            m_ordered->addRoot(folder);
    }
    void batchDone() override
    {
        if (m_feed)
            m_feed->flush();
    }
    void say(const QByteArray &line) override { printBytes(m_err, line); }
    void ownFileLeftOut(const QString &path) override
    {
        // Half-written while the run goes on: checked, it would fail for
        // no fault of its own.
        printBytes(m_err, "vardenix-check: " + lineName(path) + ": this run writes its report there; it was not checked\n");
    }

    const CheckOptions &m_options;
    Validation &m_validation;
    ReportWriter &m_writer;
    ReportStream &m_stream;
    Progress &m_progress;
    std::FILE *m_err;
    const QByteArray m_checkingProgram;
    ArchiveLister m_lister;
    Intake m_intake;
    std::optional<OrderedCheck> m_ordered;
    std::optional<RunFeed> m_feed;
    RunTotals m_totals;
};

// The last line: how many files, and how each fared. Where nothing was
// validated it is the line of a well-formedness check.
QString summaryLine(const CheckOptions &options, const RunTotals &totals, double seconds)
{
    const auto n = [&](Verdict verdict) { return totals.byVerdict[static_cast<int>(verdict)]; };
    const QString time = QString::number(seconds, 'f', 2);
    const qsizetype all = totals.valid + totals.invalid;
    const bool validation = options.run.validation.hints || !options.run.validation.schema.isEmpty() || totals.validated > 0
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

namespace {

// Each job holds a few descriptors in the run and a checking process holds
// a document, its schema and what they include: with fewer than that,
// files would fail for the run's shortage, not their own.
bool enoughDescriptors(const CheckOptions &options, std::FILE *err)
{
    const quint64 descriptorsNeeded = 32 + 8 * static_cast<quint64>(std::max(options.jobs, 1));
    const quint64 limit = descriptorLimit();
    if (limit >= descriptorsNeeded)
        return true;
    print(err, QStringLiteral("vardenix-check: a run of %1 at once needs at least %2 open files, and the limit is "
                              "%3 (ulimit -n); raise the limit or ask for fewer jobs (-j)\n")
                   .arg(options.jobs == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(options.jobs))
                   .arg(descriptorsNeeded)
                   .arg(limit));
    return false;
}

void warnOfLeftOutCatalogs(const Validation &validation, std::FILE *err)
{
    if (!validation.asked())
        return;
    QStringList leftOut;
    CatalogSet::systemCatalogFiles(&leftOut);
    for (const QString &catalog : std::as_const(leftOut))
        printBytes(err, "vardenix-check: warning: XML_CATALOG_FILES names " + lineText(catalog)
                            + ", which is not a local file; catalogs are never fetched: it was left out\n");
}

// The exit status of a run that checked no file.
int statusWithNoFile(const CheckOptions &options, const RunTotals &totals, std::FILE *err)
{
    // A list on standard input that could not be read to its end is a
    // usage error, as a list file is.
    if (!totals.listError.isEmpty())
        return usageError(err, totals.listError);
    // A commit whose files are all excluded has nothing wrong with it.
    if (totals.leftOut > 0) {
        if (!options.quiet)
            print(err, QStringLiteral("vardenix-check: every file named was left out (--force-exclude)\n"));
        return 0;
    }
    // A share with no file adds nothing, and says so in its summary.
    QString error;
    if (options.shards > 1 && !options.summaryOut.isEmpty() && !writeSummary(options, totals, 0, error))
        return usageError(err, error);
    print(err, options.shards > 1 ? QStringLiteral("vardenix-check: no file found to check in share %1/%2\n")
                                        .arg(options.shard)
                                        .arg(options.shards)
                                  : QStringLiteral("vardenix-check: no file found to check\n"));
    return options.shards > 1 ? 0 : 2;
}

// The exit status of a run that checked files, once its report is complete:
// what kept it from being complete is said, and makes it 2.
int statusOfRun(const CheckOptions &options, const RunTotals &totals, ReportWriter &writer, ReportStream &stream,
                std::FILE *err)
{
    int status = totals.invalid > 0 || totals.unreadableFolders > 0 ? 1 : 0;
    QStringList failures;
    QString error;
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
    if (!writer.finish(error))
        failures += error.split(QLatin1Char('\n'));
    if (!stream.finish(error))
        failures.append(error);
    for (const QString &line : std::as_const(failures))
        print(err, QStringLiteral("vardenix-check: %1\n").arg(line));
    return failures.isEmpty() ? status : 2;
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
    if (!enoughDescriptors(options, err))
        return 2;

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

    Validation validation(options.run.validation);
    if (const QString problem = validation.prepare(); !problem.isEmpty())
        return usageError(err, problem);
    warnOfLeftOutCatalogs(validation, err);

    Progress progress(err, !options.quiet);
    const RunTotals totals =
        CheckRun(options, validation, *writer, stream, progress, err, checkingProgram, ownFilesOf(stream, *writer))
            .run(in);
    progress.finish();
    for (const auto &[path, warning] : std::as_const(totals.warnings))
        printBytes(err, "vardenix-check: warning: " + lineText(path) + ": " + warning.toUtf8() + '\n');
    if (totals.searchedFolders) {
        for (const QString &rule : validation.unusedRules())
            printBytes(err, "vardenix-check: warning: " + lineText(rule) + ": the rule matched no file checked\n");
    }
    if (totals.valid + totals.invalid == 0)
        return statusWithNoFile(options, totals, err);
    const int status = statusOfRun(options, totals, *writer, stream, err);
    if (!options.quiet)
        print(err, summaryLine(options, totals, timer.nsecsElapsed() / 1e9));
    return status;
}

} // namespace vardenix
