#include "cli/ReportWriter.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace vardenix {

namespace {

// GitLab Code Quality: a JSON array of issues, one per error of an invalid
// file, its check name saying which kind of failure it is. The
// fingerprint is the same for the same fault in the same file from run to
// run: it leaves out the numbers (the line, and the lines a reason names),
// which move as the file is edited above the fault.
class GitLabWriter : public ReportWriter
{
public:
    explicit GitLabWriter(const ReportContext &context) : m_out(context.out) { m_out.write(QByteArray("[")); }

    void file(const CheckResult &result) override
    {
        if (result.valid())
            return;
        // The same fault twice in one file is told apart by its order.
        QHash<QString, int> seen;
        for (const ParseErrorRecord &r : result.errors)
            issue(result, r, seen);
    }

    bool finish(QString &) override
    {
        m_out.write(QByteArray("\n]\n"));
        return true;
    }

private:
    void issue(const CheckResult &result, const ParseErrorRecord &r, QHash<QString, int> &seen)
    {
        const QString reason = oneLine(r.reason);
        static const QRegularExpression digits(QStringLiteral("[0-9]+"));
        QString kind = reason;
        kind.replace(digits, QStringLiteral("#"));
        QString key = QStringLiteral("vardenix-check\n%1\n%2\n%3").arg(result.path, QString::number(r.errorCode), kind);
        if (const int before = seen[key]++; before > 0)
            key += QStringLiteral("\n%1").arg(before);
        const QByteArray fingerprint = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5).toHex();
        const QString checkName = QStringLiteral("xml-") + QLatin1String(failureKind(result.verdict).id);
        const QJsonObject entry{
            {QStringLiteral("type"), QStringLiteral("issue")},
            {QStringLiteral("check_name"), checkName},
            {QStringLiteral("description"), reason},
            {QStringLiteral("categories"), QJsonArray{QStringLiteral("Bug Risk")}},
            {QStringLiteral("severity"), QStringLiteral("major")},
            {QStringLiteral("fingerprint"), QString::fromLatin1(fingerprint)},
            {QStringLiteral("location"),
             QJsonObject{{QStringLiteral("path"), result.path},
                         {QStringLiteral("lines"), QJsonObject{{QStringLiteral("begin"), qMax(r.line, 1)}}}}},
        };
        m_out.write((m_first ? QByteArray("\n") : QByteArray(",\n")) + QJsonDocument(entry).toJson(QJsonDocument::Compact));
        m_first = false;
    }

    ReportStream &m_out;
    bool m_first = true;
};

} // namespace

extern const ReportFormat gitlabFormat;
const ReportFormat gitlabFormat{
    "gitlab", "GitLab Code Quality JSON, with fingerprints that stay the same from run to run",
    [](const ReportContext &context) -> std::unique_ptr<ReportWriter> { return std::make_unique<GitLabWriter>(context); }};

} // namespace vardenix
