/*
 * Turns the pipe-separated filter into the file dialog's form and runs the open and save dialogs
 * through Platform. The results go into FileName and FileNames for the caller to read.
 */
#include "app/CommonDialog.h"

#include "platform/Platform.h"

#include <QStringList>

namespace vardenix {

QString CommonDialog::dialogFilter(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList entries;
    // Parts are taken two at a time, and an odd trailing part is dropped: "Text (*.txt)|*.txt|"
    // splits into three, and the empty third is ignored.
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
    FileNames = m_platform.openFileNames(m_owner, DialogTitle, QString(), dialogFilter(Filter));
    // Without AllowMultiSelect only the first chosen file is kept.
    if (!(Flags & AllowMultiSelect) && FileNames.size() > 1)
        FileNames = {FileNames.first()};
    FileName = FileNames.value(0);
}

void CommonDialog::ShowSave()
{
    FileName = m_platform.saveFileName(m_owner, DialogTitle, FileName, dialogFilter(Filter));
    // A cancelled save leaves both empty; otherwise FileNames holds just the one target.
    FileNames = FileName.isEmpty() ? QStringList() : QStringList{FileName};
}

QString PickFolder(Platform &platform, QWidget *owner, const QString &prompt)
{
    return platform.chooseFolder(owner, prompt);
}

} // namespace vardenix
