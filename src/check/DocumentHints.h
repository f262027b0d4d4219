#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

namespace vardenix {

// What a document says about the schema it follows, noted while it is
// checked: its DOCTYPE, its root element, the root's xsi attributes and the
// <?xml-model?> instructions before the root. Texts are UTF-8, with
// character and internal entity references replaced.
struct DocumentHints
{
    bool hasDoctype = false;
    QByteArray doctypeName;
    QByteArray publicId; // empty when the DOCTYPE names none
    QByteArray systemId;
    bool hasInternalSubset = false; // the DOCTYPE declares something itself (comments aside)
    bool declaresEntities = false;  // ... among which entities

    QByteArray rootNamespace; // empty for no namespace
    QByteArray rootName;      // the local name
    std::optional<QByteArray> schemaLocation;            // xsi:schemaLocation on the root
    std::optional<QByteArray> noNamespaceSchemaLocation; // xsi:noNamespaceSchemaLocation on the root

    struct Model
    {
        QByteArray href;
        QByteArray type;
        QByteArray schemaTypeNamespace; // its schematypens
    };
    QList<Model> models;
};

} // namespace vardenix
