#pragma once

#include "check/CheckResult.h"
#include "cli/Output.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <span>

namespace vardenix {

// What every writer is given: where the report goes, and the few choices
// that shape some formats.
struct ReportContext
{
    ReportStream &out;
    std::FILE *err = nullptr; // warnings about what a format cannot hold
    bool color = false;       // colour the compiler lines
    bool withErrors = false;  // records: the failure description after an invalid path
    QString validOut;         // records: the file of the valid list
    QString invalidOut;       // records: the file of the invalid list
    bool strictNames = false; // records: a name with a line break fails the report
};

// One output format of vardenix-check. The run hands every checked file to
// the writer in order.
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
    virtual void file(const CheckResult &result) = 0;
    // Ends the report (its closing lines). False, with `error`, when a file
    // of its own could not be written.
    virtual bool finish(QString &error)
    {
        Q_UNUSED(error);
        return true;
    }
    // The files the writer writes besides the report stream (once open),
    // which a folder search leaves out.
    virtual QList<QByteArray> ownFiles() const { return {}; }
};

// A report format: its name on the command line, one line of help, and its
// writer. Each writer's file defines its own; ReportFormats.cpp lists them,
// and --help, the usage error and the tests of the manual page and the
// completions read that list.
struct ReportFormat
{
    const char *name;
    const char *description;
    std::unique_ptr<ReportWriter> (*make)(const ReportContext &context);
};

// Every format, the default first.
std::span<const ReportFormat *const> reportFormats();
// The format of that name, or null.
const ReportFormat *findReportFormat(const QString &name);
// "compiler, json, ... and gitlab".
QString reportFormatNames();

// A reason on one line, as compilers print theirs.
QString oneLine(const QString &reason);

// The three kinds of failure every report tells apart: rule ids (SARIF),
// check names (GitLab), failure types (JUnit), titles (GitHub).
struct FailureKind
{
    const char *id;          // "well-formed", "valid", "schema-usable"
    const char *title;       // "XML not well-formed", ...
    const char *description; // one sentence
};
// The kinds in the order of their SARIF rules.
std::span<const FailureKind> failureKinds();
// The kind of a file that failed, and its index among failureKinds().
const FailureKind &failureKind(Verdict verdict);
int failureKindIndex(Verdict verdict);

// "N more errors not listed", for a file with more errors than it keeps;
// empty otherwise.
QString moreErrorsText(const CheckResult &result);

} // namespace vardenix
