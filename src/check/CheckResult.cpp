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

qint32 systemErrorCode(int errnoValue)
{
    return static_cast<qint32>(0x80070000u | (static_cast<quint32>(errnoValue) & 0xFFFFu));
}

} // namespace vardenix
