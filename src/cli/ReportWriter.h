#pragma once

#include "cli/CheckOptions.h"
#include "cli/OrderedCheck.h"
#include "cli/Output.h"

#include <QString>

#include <memory>

namespace vardenix {

// What every writer is given: the options and the stream the report goes to.
struct ReportContext
{
    const CheckOptions &options;
    ReportStream &out;
    bool color = false; // colour the compiler lines
};

// One output format of vardenix-check. The run hands every checked file to
// the writer in order; a new format is one new writer.
class ReportWriter
{
public:
    virtual ~ReportWriter() = default;

    // Opens whatever the report writes to besides its stream. False, with
    // `error`, when that cannot be done (a usage error: nothing is checked).
    virtual bool open(QString &error)
    {
        Q_UNUSED(error);
        return true;
    }
    // One checked file, in the order of the run.
    virtual void file(const QString &path, const Verdict &verdict) = 0;
    // Ends the report (its closing lines). False, with `error`, when a file
    // of its own could not be written.
    virtual bool finish(QString &error)
    {
        Q_UNUSED(error);
        return true;
    }
};

// The writer of each format.
std::unique_ptr<ReportWriter> makeCompilerWriter(const ReportContext &context);
std::unique_ptr<ReportWriter> makeGitHubWriter(const ReportContext &context);
std::unique_ptr<ReportWriter> makeJsonWriter(const ReportContext &context);
std::unique_ptr<ReportWriter> makeRecordsWriter(const ReportContext &context);
std::unique_ptr<ReportWriter> makeSarifWriter(const ReportContext &context);
std::unique_ptr<ReportWriter> makeJUnitWriter(const ReportContext &context);
std::unique_ptr<ReportWriter> makeCheckstyleWriter(const ReportContext &context);
std::unique_ptr<ReportWriter> makeGitLabWriter(const ReportContext &context);

// The writer for the format the options ask for.
std::unique_ptr<ReportWriter> makeReportWriter(const ReportContext &context);

// Text for XML: markup characters as entities and, where XML 1.0 cannot hold
// them, control characters shown as \xHH; in an attribute, line breaks and
// tabs as character references.
QString xmlEscaped(const QString &text, bool attribute);

} // namespace vardenix
