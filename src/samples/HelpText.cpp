/*
 * Builds the fixed wording of two questions the window asks: the Help offer, naming the given
 * address twice, and the offer to show the samples.
 */
#include "samples/HelpText.h"

namespace vardenix {

QString helpMessage(const QString &address)
{
    return QStringLiteral("This software will syntax-check your multiple XML files just like ") + address
           + QStringLiteral(".") + QStringLiteral("\r\r") + QStringLiteral("Would you like to open the web site ")
           + address + QStringLiteral(" ?");
}

QString viewSamplesQuestion()
{
    return QStringLiteral(
        "Would you like to view these files in Notepad so that you can see the actual content first?");
}

} // namespace vardenix
