#include "samples/HelpText.h"

namespace vardenix {

QString referencePageAddress()
{
    return QStringLiteral("https://www.xmlvalidation.com/");
}

QString helpMessage(const QString &address)
{
    return QStringLiteral("This software will syntax-check your multiple XML files just like ") + address
           + QStringLiteral(".") + QStringLiteral("\r\r") + QStringLiteral("Would you like to open the web site ")
           + address + QStringLiteral(" ?");
}

} // namespace vardenix
