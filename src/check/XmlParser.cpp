/*
 * Starts libxml2 and gives its version, unpacking the parser's packed number into dotted form.
 */
#include "check/XmlParser.h"

#include <libxml/parser.h>
#include <libxml/xmlversion.h>

namespace vardenix {

void initXmlParser()
{
    LIBXML_TEST_VERSION
    xmlInitParser();
}

QString libxmlVersion()
{
    const int v = QString::fromLatin1(xmlParserVersion).toInt();
    // 20914 gives 2.9.14.
    return QStringLiteral("%1.%2.%3").arg(v / 10000).arg(v / 100 % 100).arg(v % 100);
}

} // namespace vardenix
