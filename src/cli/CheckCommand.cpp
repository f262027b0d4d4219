#include "cli/CheckCommand.h"

#include "cli/CheckOptions.h"
#include "cli/OrderedCheck.h"
#include "cli/Output.h"
#include "cli/ReportWriter.h"
#include "scan/AddFolder.h"

#include <QElapsedTimer>

#include <cerrno>
#include <cstring>

namespace vardenix {

namespace {

struct RunTotals
{
    qsizetype valid = 0;
    qsizetype invalid = 0;
    qsizetype unreadableFolders = 0;
};

// The paths as given: files are checked as they are; a folder is searched
// when its turn comes, and its files are checked in the order walked.
RunTotals runChecks(const CheckOptions &options, ReportWriter &writer, std::FILE *err)
{
    RunTotals totals;
    ScanProblems problems;
    const KeepGoing always = [] { return true; };
    const auto count = [&](const QString &path, const Verdict &v) {
        v.valid ? ++totals.valid : ++totals.invalid;
        writer.file(path, v);
    };
    checkInOrder(options.paths, options.jobs, true, [&](qsizetype i, const Verdict &v) {
        QString path = options.paths.at(i);
        if (!v.folder) {
            count(path, v);
            return;
        }
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        QStringList files;
        const qsizetype before = problems.folders.size();
        addFolderTree(always, path, options.pattern, problems, [&](const QString &f) { files.append(f); });
        for (qsizetype k = before; k < problems.folders.size(); ++k) {
            const auto &[folder, reason] = problems.folders.at(k);
            print(err, QStringLiteral("%1: error: the folder could not be read (%2); its files were not checked\n")
                           .arg(folder, reason));
        }
        checkInOrder(files, options.jobs, false,
                     [&](qsizetype j, const Verdict &fileVerdict) { count(files.at(j), fileVerdict); });
    });
    totals.unreadableFolders = problems.folders.size();
    return totals;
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

    const std::unique_ptr<ReportWriter> writer = makeReportWriter(options, out);
    QString error;
    if (!writer->open(error))
        return usageError(err, error);

    const RunTotals totals = runChecks(options, *writer, err);
    if (totals.valid + totals.invalid == 0) {
        print(err, QStringLiteral("vardenix-check: no file found to check\n"));
        return 2;
    }
    int status = totals.invalid > 0 || totals.unreadableFolders > 0 ? 1 : 0;
    if (!writer->finish(error)) {
        for (const QString &line : error.split(QLatin1Char('\n')))
            print(err, QStringLiteral("vardenix-check: %1\n").arg(line));
        status = 2;
    }
    // A report that did not reach standard output (a full disk behind a
    // redirection) is a failure too, never a silent success.
    if (std::fflush(out) != 0 || std::ferror(out)) {
        print(err, QStringLiteral("vardenix-check: the report could not be written to standard output: %1\n")
                       .arg(QString::fromLocal8Bit(std::strerror(errno))));
        status = 2;
    }
    print(err, QStringLiteral("vardenix-check: %1 files checked, %2 valid, %3 invalid, %4 s\n")
                   .arg(totals.valid + totals.invalid)
                   .arg(totals.valid)
                   .arg(totals.invalid)
                   .arg(timer.nsecsElapsed() / 1e9, 0, 'f', 2));
    return status;
}

} // namespace vardenix
