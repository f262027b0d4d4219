/*
 * Returns the product's fixed texts. The support address comes from the VARDENIX_SUPPORT_ADDRESS
 * build define when it is set, and otherwise from a built-in default.
 */
#include "platform/ProductInfo.h"

#ifndef VARDENIX_SUPPORT_ADDRESS
#define VARDENIX_SUPPORT_ADDRESS "support@vardenix.example"
#endif

namespace vardenix {

QString applicationTitle()
{
    return QStringLiteral("Vardenix");
}

QString desktopEntryId()
{
    return QStringLiteral("example.vardenix.Vardenix.desktop");
}

QString supportAddress()
{
    return QStringLiteral(VARDENIX_SUPPORT_ADDRESS);
}

QString referencePageAddress()
{
    return QStringLiteral("https://www.xmlvalidation.com/");
}

} // namespace vardenix
