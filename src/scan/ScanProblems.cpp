/*
 * Records each unreadable folder once, and words the report from the first folder met and the
 * count.
 */
#include "scan/ScanProblems.h"

#include "paths/NameText.h"

namespace vardenix {

void ScanProblems::add(const QString &folder, const QString &reason)
{
    // Trailing "/" are cut and "//" made single, so "a/", "a//" and "a" count as one folder.
    QString key = folder;
    while (key.size() > 1 && key.endsWith(QLatin1Char('/')))
        key.chop(1);
    key.replace(QStringLiteral("//"), QStringLiteral("/"));
    if (seen.contains(key))
        return;
    seen.insert(key);
    folders.append({key, reason});
    if (count++ == 0) {
        // The first folder is kept as given; description trims it the same way when it is shown.
        firstFolder = folder;
        firstReason = reason;
    }
}

QString ScanProblems::description() const
{
    QString folder = firstFolder;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    folder.replace(QStringLiteral("//"), QStringLiteral("/"));
    QString text = QStringLiteral("The folder %1 could not be read (%2)").arg(displayName(folder), firstReason);
    // With count 3, this adds ", nor could 2 other folders".
    if (count > 1)
        text += QStringLiteral(", nor could %1 other folder%2").arg(count - 1).arg(count > 2 ? QStringLiteral("s") : QString());
    return text + QStringLiteral("; their files were not added.");
}

} // namespace vardenix
