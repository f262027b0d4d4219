/*
 * Makes the check's results and the text people read from them: the two ready-made results, the
 * verdicts' report names, the multi-line failure description and the error numbers for system
 * failures.
 */
#include "check/CheckResult.h"

namespace vardenix {

const ParseErrorRecord &CheckResult::record() const
{
    // A function-local static lives for the whole program, so a valid file's empty record can be
    // returned by reference.
    static const ParseErrorRecord none;
    return errors.isEmpty() ? none : errors.constFirst();
}

CheckResult CheckResult::validFile(const QString &path)
{
    CheckResult result;
    result.path = path;
    return result;
}

CheckResult CheckResult::malformed(const QString &path, const ParseErrorRecord &record)
{
    CheckResult result;
    result.path = path;
    result.verdict = Verdict::Malformed;
    result.errors.append(record);
    return result;
}

const char *verdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Valid:
        return "valid";
    case Verdict::Malformed:
        return "malformed";
    case Verdict::Invalid:
        return "invalid";
    case Verdict::SchemaProblem:
        return "schema-problem";
    case Verdict::NoSchema:
        return "no-schema";
    }
    // Reached only for a value outside the named verdicts.
    return "malformed";
}

QString failureDescriptionBeforeUrl(const ParseErrorRecord &record)
{
    // The fields follow in a fixed order, separated by CRLF, and the text ends at "Document URL: "
    // so failureDescription appends the URL and a list can show it as a name.
    return QStringLiteral("Your XML Document failed to load") + QStringLiteral("due the following error.")
           + QStringLiteral("\r\n") + QStringLiteral("Error #: ") + QString::number(record.errorCode)
           + QStringLiteral(": ") + record.reason + QStringLiteral("Line #: ") + QString::number(record.line)
           + QStringLiteral("\r\nLine Position: ") + QString::number(record.linepos)
           + QStringLiteral("\r\nPosition In File: ") + QString::number(record.filepos)
           + QStringLiteral("\r\nSource Text: ") + record.srcText + QStringLiteral("\r\nDocument URL: ");
}

QString failureDescription(const ParseErrorRecord &record)
{
    return failureDescriptionBeforeUrl(record) + record.url;
}

QString invalidItemText(const QString &path, const ParseErrorRecord &record, bool withDescription)
{
    return withDescription ? path + QStringLiteral(" - ") + failureDescription(record) : path;
}

qint32 systemErrorCode(int errnoValue)
{
    // Only the low 16 bits of errno are kept; errno 2 gives 0x80070002, negative as a qint32.
    return static_cast<qint32>(0x80070000u | (static_cast<quint32>(errnoValue) & 0xFFFFu));
}

} // namespace vardenix
