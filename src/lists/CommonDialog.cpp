/*
 * Turns the dialog settings written by the window's handlers into calls on the platform's file
 * dialogs, and writes the outcome back into FileName. ShowOpen and ShowSave both convert Filter
 * with dialogFilter first. ShowOpen then folds the chosen paths into a single text, while ShowSave
 * takes the platform's answer as it stands.
 */
#include "lists/CommonDialog.h"

#include "platform/Platform.h"

#include <QFileInfo>
#include <QStringList>

namespace vardenix {

QString CommonDialog::dialogFilter(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList entries;
    // Walks the parts two at a time, so an odd last part without a pattern is dropped. Example:
    // "XML Files (*.xml)|*.xml|All|*.*" gives "XML Files (*.xml);;All (*.*)", and "*.xml;*.xsd"
    // becomes "*.xml *.xsd".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString &description = parts.at(i);
        QString patterns = parts.at(i + 1);
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // The dialog reads the patterns from the parentheses of the description.
        if (description.contains(QLatin1Char('(') + patterns + QLatin1Char(')')))
            entries.append(description);
        else
            entries.append(description + QStringLiteral(" (") + patterns + QLatin1Char(')'));
    }
    return entries.join(QStringLiteral(";;"));
}

void CommonDialog::ShowOpen()
{
    QStringList chosen;
    if (Flags & AllowMultiSelect) {
        chosen = m_platform.openFileNames(m_owner, DialogTitle, QString(), dialogFilter(Filter));
    } else {
        // Without multi-select the same dialog is shown, and only the first chosen path is kept.
        const QStringList one = m_platform.openFileNames(m_owner, DialogTitle, QString(), dialogFilter(Filter));
        if (!one.isEmpty())
            chosen = {one.first()};
    }
    if (chosen.isEmpty()) {
        FileName.clear();
        return;
    }
    if (chosen.size() == 1) {
        FileName = chosen.first();
        return;
    }
    // Several files: the folder, then the names, NUL-separated. The dialog
    // picks them in one folder; a path from elsewhere keeps its full path.
    const QString folder = QFileInfo(chosen.first()).absolutePath();
    QStringList parts{folder};
    for (const QString &path : std::as_const(chosen)) {
        const QFileInfo info(path);
        parts.append(info.absolutePath() == folder ? info.fileName() : path);
    }
    FileName = parts.join(QChar(0));
}

void CommonDialog::ShowSave()
{
    const QString chosen = m_platform.saveFileName(m_owner, DialogTitle, FileName, dialogFilter(Filter));
    FileName = chosen;
}

} // namespace vardenix
