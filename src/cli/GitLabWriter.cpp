#include "cli/ReportWriter.h"

#include "paths/NameText.h"
#include "paths/WorkTree.h"

#include <QCryptographicHash>
#include <QHash>
#include <QRegularExpression>

namespace vardenix {

namespace {

// GitLab Code Quality: a JSON array of issues, one per error of an invalid
// file, its check name saying which kind of failure it is. The
// fingerprint is the same for the same fault in the same file from run to
// run, whichever folder the run was given: it is taken from the file's path
// in its repository and leaves out the numbers (the line, and the lines a
// reason names), which move as the file is edited above the fault.
class GitLabWriter : public ReportWriter
{
public:
    explicit GitLabWriter(const ReportContext &context) : m_out(context.out) { m_out.write(QByteArray("[")); }

    void file(const CheckResult &result) override
    {
        if (result.valid())
            return;
        // The same fault twice in one file is told apart by its order.
        QHash<QByteArray, int> seen;
        for (const ParseErrorRecord &r : result.errors)
            issue(result, r, seen);
    }

    bool finish(QString &) override
    {
        m_out.write(QByteArray("\n]\n"));
        return true;
    }

private:
    void issue(const CheckResult &result, const ParseErrorRecord &r, QHash<QByteArray, int> &seen)
    {
        const QString reason = oneLine(r.reason);
        static const QRegularExpression digits(QStringLiteral("[0-9]+"));
        QString kind = reason;
        kind.replace(digits, QStringLiteral("#"));
        // The file as the repository knows it, whichever way the run spelled
        // it: GitLab places a finding by it, and its identity stays.
        const FilePath name = projectName(FilePath::fromText(fileOf(result, r)), m_workTrees, m_workingFolder);
        QByteArray key = "vardenix-check\n" + name.bytes() + '\n' + QByteArray::number(r.errorCode) + '\n' + kind.toUtf8();
        if (const int before = seen[key]++; before > 0)
            key += '\n' + QByteArray::number(before);
        const QByteArray fingerprint = QCryptographicHash::hash(key, QCryptographicHash::Md5).toHex();
        const QByteArray checkName = "xml-" + QByteArray(failureKind(result.verdict).id);
        // Written by hand, in the order GitLab's documentation gives: a name
        // that is not UTF-8 keeps its bytes as \udcXX escapes (jsonString).
        m_out.write((m_first ? QByteArray("\n") : QByteArray(",\n")) + "{\"type\":\"issue\",\"check_name\":"
                    + jsonString(QString::fromLatin1(checkName)) + ",\"description\":" + jsonString(reason)
                    + ",\"categories\":[\"Bug Risk\"],\"severity\":\"major\",\"fingerprint\":\"" + fingerprint
                    + "\",\"location\":{\"path\":" + jsonString(name.text())
                    + ",\"lines\":{\"begin\":" + QByteArray::number(qMax(r.line, 1)) + "}}}");
        m_first = false;
    }

    WorkTrees m_workTrees;
    const FilePath m_workingFolder = FilePath::workingFolder();
    ReportStream &m_out;
    bool m_first = true;
};

} // namespace

extern const ReportFormat gitlabFormat;
const ReportFormat gitlabFormat{
    "gitlab", "GitLab Code Quality JSON, with fingerprints that stay the same from run to run",
    [](const ReportContext &context) -> std::unique_ptr<ReportWriter> { return std::make_unique<GitLabWriter>(context); }};

} // namespace vardenix
