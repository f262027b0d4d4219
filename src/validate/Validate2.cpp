#include "validate/Validate2.h"

#include "report/ErrorReport.h"
#include "lists/ListView.h"
#include "check/DocumentCheck.h"

#include <memory>

namespace vardenix {

void ValidateXML2(Platform &platform, const QString &path, ListView *validList, ListView *invalidList,
                  bool showError, const DocumentLoad &load)
{
    StepGuard guard(platform, handlerTag(QStringLiteral("Validate2"), QStringLiteral("ValidateXML2")));
    std::unique_ptr<XmlDocument> document;
    bool loaded = false;
    const ParseErrorRecord *record = nullptr;
    QString description;

    guard.run(100, [&] { document = std::make_unique<XmlDocument>(); });
    // A load that fails at run time enters the file in neither list.
    const bool loadRan = guard.run(102, [&] {
        if (!document)
            throw RunError(QStringLiteral("Object variable or With block variable not set"));
        loaded = load ? load(*document, path) : document->load(path);
    });
    if (!loadRan)
        return;
    if (loaded) {
        guard.run(104, [&] { validList->append(path); });
        return;
    }
    guard.run(106, [&] { record = &document->parseError(); });
    guard.run(108, [] {}); // begins reading the record; the reading itself is step 110
    guard.run(110, [&] {
        if (!record)
            throw RunError(QStringLiteral("Object variable or With block variable not set"));
        description = failureDescription(*record);
    });
    guard.run(112, [&] {
        invalidList->append(showError ? path + QStringLiteral(" - ") + description : path);
    });
}

} // namespace vardenix
