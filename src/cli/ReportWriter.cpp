/*
 * Holds the table of report formats and of the three failure kinds, with text helpers the writers
 * share. One macro list both declares each writer's format object and fills the pointer array, so
 * a format is added with one line. Its order is the order reportFormats returns.
 */
#include "cli/ReportWriter.h"

namespace vardenix {

// Every report format, one line each; each is defined in its writer's file
// as <name>Format.
#define VARDENIX_REPORT_FORMATS(FORMAT) \
    FORMAT(compiler)                    \
    FORMAT(json)                        \
    FORMAT(records)                     \
    FORMAT(github)                      \
    FORMAT(sarif)                       \
    FORMAT(junit)                       \
    FORMAT(checkstyle)                  \
    FORMAT(gitlab)

#define VARDENIX_DECLARE_FORMAT(name) extern const ReportFormat name##Format;
#define VARDENIX_LIST_FORMAT(name) &name##Format,

VARDENIX_REPORT_FORMATS(VARDENIX_DECLARE_FORMAT)

namespace {
const ReportFormat *const kFormats[] = {VARDENIX_REPORT_FORMATS(VARDENIX_LIST_FORMAT)};
} // namespace

std::span<const ReportFormat *const> reportFormats()
{
    return kFormats;
}

const ReportFormat *findReportFormat(const QString &name)
{
    for (const ReportFormat *format : kFormats) {
        // The match on the command-line name is exact and case-sensitive.
        if (name == QLatin1String(format->name))
            return format;
    }
    return nullptr;
}

QString reportFormatNames()
{
    QStringList names;
    for (const ReportFormat *format : kFormats)
        names.append(QLatin1String(format->name));
    // This needs at least one format; with three formats it would read "compiler, json and
    // records".
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

namespace {
// Each kind's position here must match failureKindIndex, which also gives the SARIF rule index.
const FailureKind kKinds[] = {
    {"well-formed", "XML not well-formed",
     "The document must be well-formed XML 1.0 and namespace-well-formed; the result names the parser's first "
     "error."},
    {"valid", "XML not valid against its schema",
     "The document must be valid against its DTD, XML Schema or RELAX NG schema; each result names one validity "
     "error."},
    {"schema-usable", "XML schema could not be used",
     "The schema that applies to the document must be found offline, be allowed to be read, and compile."},
};
} // namespace

std::span<const FailureKind> failureKinds()
{
    return kKinds;
}

int failureKindIndex(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Invalid:
        return 1;
    case Verdict::SchemaProblem:
        return 2;
    // Malformed, and any other verdict, gets index 0, not well-formed.
    default:
        return 0;
    }
}

const FailureKind &failureKind(Verdict verdict)
{
    return kKinds[failureKindIndex(verdict)];
}

QString moreErrorsText(const CheckResult &result)
{
    if (result.moreErrors <= 0)
        return {};
    // For example, 1 gives "and 1 more validity error not listed", and 3 gives "errors".
    return QStringLiteral("and %1 more validity error%2 not listed").arg(result.moreErrors).arg(result.moreErrors == 1 ? "" : "s");
}

QString oneLine(const QString &reason)
{
    QString text = reason;
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    // simplified also trims the ends and turns each run of whitespace, tabs included, into one
    // space.
    return text.simplified();
}

} // namespace vardenix
