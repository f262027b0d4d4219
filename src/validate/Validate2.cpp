#include "validate/Validate2.h"

#include "check/DocumentCheck.h"
#include "export/RecordFormat.h"
#include "lists/ListView.h"
#include "report/ErrorReport.h"

#include <memory>

namespace vardenix {

void ValidateXML2(Platform &platform, const QString &path, ListView *validList, ListView *invalidList,
                  bool showError, const DocumentCheckFunction &check)
{
    StepGuard guard(platform, handlerTag(QStringLiteral("Validate2"), QStringLiteral("ValidateXML2")));
    std::shared_ptr<CheckResult> result;
    const QList<ParseErrorRecord> *errors = nullptr;
    const ParseErrorRecord *record = nullptr;
    QString description;
    const auto notSet = [] { return RunError(QStringLiteral("Object variable or With block variable not set")); };

    guard.run(100, [&] { result = std::make_shared<CheckResult>(); });
    // A check that fails at run time enters the file in neither list.
    const bool checked = guard.run(102, [&] {
        if (!result)
            throw notSet();
        *result = check ? check(path) : checkFile(path);
        if (!result->failure.isEmpty())
            throw RunError(result->failure);
    });
    if (!checked)
        return;
    if (result->valid()) {
        // A valid file's item is its path: it carries a record only when
        // the record says more than that (a schema it was validated against,
        // that it had none, or a warning).
        const bool plain = result->errors.isEmpty() && result->path == path && result->verdict == Verdict::Valid
                           && result->schema.isEmpty() && result->warning.isEmpty();
        guard.run(104, [&] { validList->append(path, plain ? nullptr : result); });
        return;
    }
    guard.run(106, [&] { errors = &result->errors; });
    guard.run(108, [&] {
        if (!errors || errors->isEmpty())
            throw notSet();
        record = &errors->constFirst();
    });
    guard.run(110, [&] {
        if (!record)
            throw notSet();
        description = failureDescription(*record);
    });
    guard.run(112, [&] {
        invalidList->appendInvalid(result, showError);
    });
}

} // namespace vardenix
