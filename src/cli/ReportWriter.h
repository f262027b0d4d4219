#pragma once

#include "cli/CheckOptions.h"
#include "cli/OrderedCheck.h"

#include <QString>

#include <cstdio>
#include <memory>

namespace vardenix {

// One output format of vardenix-check. The run hands every checked file to
// the writer in order; a new format is one new writer.
class ReportWriter
{
public:
    virtual ~ReportWriter() = default;

    // Opens whatever the report writes to besides standard output. False,
    // with `error`, when that cannot be done (a usage error: nothing is checked).
    virtual bool open(QString &error)
    {
        Q_UNUSED(error);
        return true;
    }
    // One checked file, in the order of the run.
    virtual void file(const QString &path, const Verdict &verdict) = 0;
    // Ends the report. False, with `error`, when it could not be written.
    virtual bool finish(QString &error)
    {
        Q_UNUSED(error);
        return true;
    }
};

// The writer of each format, writing to `out`.
std::unique_ptr<ReportWriter> makeCompilerWriter(std::FILE *out);
std::unique_ptr<ReportWriter> makeJsonWriter(std::FILE *out);
std::unique_ptr<ReportWriter> makeRecordsWriter(const CheckOptions &options, std::FILE *out);

// The writer for the format the options ask for.
std::unique_ptr<ReportWriter> makeReportWriter(const CheckOptions &options, std::FILE *out);

} // namespace vardenix
