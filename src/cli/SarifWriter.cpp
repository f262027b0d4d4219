#include "cli/ReportWriter.h"
#include "paths/NameText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace vardenix {

namespace {

// SARIF 2.1.0 (GitHub code scanning, GitLab, Azure DevOps): one run of the
// tool, one result per invalid file with the place of its first error.
class SarifWriter : public ReportWriter
{
public:
    explicit SarifWriter(const ReportContext &context) : m_out(context.out)
    {
        QJsonObject rule{
            {QStringLiteral("id"), QStringLiteral("well-formed")},
            {QStringLiteral("name"), QStringLiteral("WellFormedXml")},
            {QStringLiteral("shortDescription"),
             QJsonObject{{QStringLiteral("text"), QStringLiteral("XML documents must be well-formed")}}},
            {QStringLiteral("fullDescription"),
             QJsonObject{{QStringLiteral("text"),
                          QStringLiteral("The document must be well-formed XML 1.0 and namespace-well-formed; the "
                                         "result names the parser's first error.")}}},
            {QStringLiteral("defaultConfiguration"), QJsonObject{{QStringLiteral("level"), QStringLiteral("error")}}},
        };
        QJsonObject driver{
            {QStringLiteral("name"), QStringLiteral("vardenix-check")},
            {QStringLiteral("fullName"), QStringLiteral("Vardenix XML well-formedness check")},
            {QStringLiteral("version"), QStringLiteral(VARDENIX_VERSION)},
            {QStringLiteral("semanticVersion"), QStringLiteral(VARDENIX_VERSION)},
            {QStringLiteral("informationUri"), QStringLiteral("https://vardenix.example/")},
            {QStringLiteral("rules"), QJsonArray{rule}},
        };
        // The document is written around the results, which stream in as
        // files are checked: the head here, the tail at the end.
        QByteArray head = QJsonDocument(QJsonObject{{QStringLiteral("driver"), driver}}).toJson(QJsonDocument::Compact);
        m_out.write(QByteArray("{\"$schema\":\"https://json.schemastore.org/sarif-2.1.0.json\",\"version\":\"2.1.0\","
                               "\"runs\":[{\"tool\":")
                    + head + ",\"results\":[");
    }

    void file(const CheckResult &result) override
    {
        if (result.valid())
            return;
        const ParseErrorRecord &r = result.record();
        QJsonObject physical{{QStringLiteral("artifactLocation"),
                              QJsonObject{{QStringLiteral("uri"), uriReference(result.path)}}}};
        if (r.line > 0) {
            QJsonObject region{{QStringLiteral("startLine"), r.line}};
            if (r.linepos > 0)
                region.insert(QStringLiteral("startColumn"), r.linepos);
            physical.insert(QStringLiteral("region"), region);
        }
        const QJsonObject sarifResult{
            {QStringLiteral("ruleId"), QStringLiteral("well-formed")},
            {QStringLiteral("ruleIndex"), 0},
            {QStringLiteral("level"), QStringLiteral("error")},
            {QStringLiteral("message"), QJsonObject{{QStringLiteral("text"), oneLine(r.reason)}}},
            {QStringLiteral("locations"), QJsonArray{QJsonObject{{QStringLiteral("physicalLocation"), physical}}}},
            {QStringLiteral("properties"),
             QJsonObject{{QStringLiteral("errorCode"), r.errorCode}, {QStringLiteral("positionInFile"), r.filepos},
                         {QStringLiteral("sourceText"), r.srcText}}},
        };
        m_out.write((m_first ? QByteArray() : QByteArray(",")) + QJsonDocument(sarifResult).toJson(QJsonDocument::Compact));
        m_first = false;
    }

    bool finish(QString &) override
    {
        m_out.write(QByteArray("],\"columnKind\":\"unicodeCodePoints\"}]}\n"));
        return true;
    }

private:
    ReportStream &m_out;
    bool m_first = true;
};

} // namespace

extern const ReportFormat sarifFormat;
const ReportFormat sarifFormat{
    "sarif", "SARIF 2.1.0, for GitHub code scanning, GitLab and Azure DevOps",
    [](const ReportContext &context) -> std::unique_ptr<ReportWriter> { return std::make_unique<SarifWriter>(context); }};

} // namespace vardenix
