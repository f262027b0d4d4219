/*
 * Builds the error report's text from a description, a handler's tag and a step number, and shows
 * it through the platform's message box as a warning with OK alone.
 */
#include "report/ErrorReport.h"

namespace vardenix {

QString handlerTag(const QString &module, const QString &handler)
{
    return QStringLiteral("in VardenixProj11/7/2013.") + module + QLatin1Char('.') + handler
           + QLatin1Char(' ');
}

QString errorReportText(const QString &description, const QString &tag, int step)
{
    return description + QStringLiteral("\r\n") + tag + QStringLiteral("at line ")
           + QString::number(step) + QStringLiteral("\r\r")
           + QStringLiteral("Please email screenshot of this message to ") + supportAddress();
}

void ShowErrorReport(Platform &platform, const QString &description, const QString &tag, int step)
{
    platform.messageBox(errorReportText(description, tag, step), MsgBox::OkOnly | MsgBox::Exclamation,
                        QStringLiteral("Application Error"));
}

} // namespace vardenix
