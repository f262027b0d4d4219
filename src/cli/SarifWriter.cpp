/*
 * Streams a SARIF 2.1.0 log as files are checked, so no result is kept in memory. The constructor
 * writes everything up to the opening of the results array at once. Each invalid file's results
 * are appended as compact JSON objects separated by commas, and finish closes the array, the run
 * and the log. The writer must therefore be made, fed and finished in that order on one stream; a
 * run with no invalid files yields an empty results array.
 */
#include "cli/ReportWriter.h"
#include "paths/NameText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace vardenix {

namespace {

// SARIF 2.1.0 (GitHub code scanning, GitLab, Azure DevOps): one run of the
// tool, a rule for each kind of failure, one result per error of an invalid
// file (a file that is not well-formed has one).
class SarifWriter : public ReportWriter
{
public:
    explicit SarifWriter(const ReportContext &context) : m_out(context.out)
    {
        QJsonArray rules;
        // Rules are added in failureKinds order, which is what makes the ruleIndex from
        // failureKindIndex point at the right rule.
        for (const FailureKind &kind : failureKinds()) {
            rules.append(QJsonObject{
                {QStringLiteral("id"), QLatin1String(kind.id)},
                {QStringLiteral("name"), QString(QLatin1String(kind.title)).remove(QLatin1Char(' '))},
                {QStringLiteral("shortDescription"), QJsonObject{{QStringLiteral("text"), QLatin1String(kind.title)}}},
                {QStringLiteral("fullDescription"),
                 QJsonObject{{QStringLiteral("text"), QLatin1String(kind.description)}}},
                {QStringLiteral("defaultConfiguration"),
                 QJsonObject{{QStringLiteral("level"), QStringLiteral("error")}}},
            });
        }
        QJsonObject driver{
            {QStringLiteral("name"), QStringLiteral("vardenix-check")},
            {QStringLiteral("fullName"), QStringLiteral("Vardenix XML well-formedness and validity check")},
            {QStringLiteral("version"), QStringLiteral(VARDENIX_VERSION)},
            {QStringLiteral("semanticVersion"), QStringLiteral(VARDENIX_VERSION)},
            {QStringLiteral("informationUri"), QStringLiteral("https://vardenix.example/")},
            {QStringLiteral("rules"), rules},
        };
        // The document is written around the results, which stream in as
        // files are checked: the head here, the tail at the end.
        QByteArray head = QJsonDocument(QJsonObject{{QStringLiteral("driver"), driver}}).toJson(QJsonDocument::Compact);
        // Only the driver is serialised by QJsonDocument; the enclosing log is spliced by hand so
        // that results can follow before it is closed.
        m_out.write(QByteArray("{\"$schema\":\"https://json.schemastore.org/sarif-2.1.0.json\",\"version\":\"2.1.0\","
                               "\"runs\":[{\"tool\":")
                    + head + ",\"results\":[");
    }

    void file(const CheckResult &result) override
    {
        if (result.valid())
            return;
        // Each record in errors becomes its own result, whether the file has one error or several.
        for (const ParseErrorRecord &r : result.errors)
            write(result, r, oneLine(r.reason));
        if (const QString more = moreErrorsText(result); !more.isEmpty())
            write(result, ParseErrorRecord(), more);
    }

    bool finish(QString &) override
    {
        // columnKind tells readers of the log that startColumn counts Unicode code points.
        m_out.write(QByteArray("],\"columnKind\":\"unicodeCodePoints\"}]}\n"));
        return true;
    }

private:
    void write(const CheckResult &result, const ParseErrorRecord &r, const QString &message)
    {
        QJsonObject physical{{QStringLiteral("artifactLocation"),
                              QJsonObject{{QStringLiteral("uri"), uriReference(fileOf(result, r))}}}};
        // SARIF lines and columns start at 1, so a position of zero or less leaves out the region
        // or its column rather than writing an invalid one.
        if (r.line > 0) {
            QJsonObject region{{QStringLiteral("startLine"), r.line}};
            if (r.linepos > 0)
                region.insert(QStringLiteral("startColumn"), r.linepos);
            physical.insert(QStringLiteral("region"), region);
        }
        // Fields that have no SARIF place of their own are carried in the result's property bag.
        QJsonObject properties{{QStringLiteral("errorCode"), r.errorCode},
                               {QStringLiteral("positionInFile"), r.filepos},
                               {QStringLiteral("sourceText"), r.srcText}};
        if (!result.schema.isEmpty())
            properties.insert(QStringLiteral("schema"), result.schema);
        if (!r.includedFrom.isEmpty())
            properties.insert(QStringLiteral("includedFrom"), r.includedFrom);
        const QJsonObject sarifResult{
            {QStringLiteral("ruleId"), QLatin1String(failureKind(result.verdict).id)},
            {QStringLiteral("ruleIndex"), failureKindIndex(result.verdict)},
            {QStringLiteral("level"), QStringLiteral("error")},
            {QStringLiteral("message"), QJsonObject{{QStringLiteral("text"), message}}},
            {QStringLiteral("locations"), QJsonArray{QJsonObject{{QStringLiteral("physicalLocation"), physical}}}},
            {QStringLiteral("properties"), properties},
        };
        // m_first keeps a comma off the first result, so the array stays valid JSON.
        m_out.write((m_first ? QByteArray() : QByteArray(",")) + QJsonDocument(sarifResult).toJson(QJsonDocument::Compact));
        m_first = false;
    }

    ReportStream &m_out;
    bool m_first = true;
};

} // namespace

extern const ReportFormat sarifFormat;
const ReportFormat sarifFormat{
    "sarif", "SARIF 2.1.0, for GitHub code scanning, GitLab and Azure DevOps",
    [](const ReportContext &context) -> std::unique_ptr<ReportWriter> { return std::make_unique<SarifWriter>(context); }};

} // namespace vardenix
