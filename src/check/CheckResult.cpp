#include "check/CheckResult.h"

namespace vardenix {

const ParseErrorRecord &CheckResult::record() const
{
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
    return "malformed";
}

qint32 systemErrorCode(int errnoValue)
{
    return static_cast<qint32>(0x80070000u | (static_cast<quint32>(errnoValue) & 0xFFFFu));
}

} // namespace vardenix
