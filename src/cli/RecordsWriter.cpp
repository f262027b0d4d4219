#include "cli/ReportWriter.h"

#include "export/RecordFormat.h"
#include "export/ResultFile.h"
#include "paths/NameText.h"
#include "paths/NativePath.h"

namespace vardenix {

namespace {

// One list: into its record file, written the way "Save Results" writes
// one, or, without a file, into the report once the run is over.
class RecordSink
{
public:
    RecordSink(const QString &fileName, ReportStream &fallback) : m_fallback(fallback)
    {
        if (!fileName.isEmpty())
            m_file = std::make_unique<ResultFile>(fileName, ResultFile::Audience::Lines);
    }
    // A pipe named as the record file is waited on until a program reads it.
    bool open() { return !m_file || m_file->open(true); }
    QString errorString() const { return m_file ? m_file->errorString() : QString(); }
    QList<QByteArray> ownFiles() const
    {
        return m_file ? QList<QByteArray>{m_file->finalPath(), m_file->temporaryPath()} : QList<QByteArray>();
    }
    // Records added from now on are dropped.
    void discard() { m_discard = true; }

    void add(const QString &record)
    {
        if (m_discard)
            return;
        if (m_file)
            m_ok = m_ok && m_file->write(record);
        else
            m_pending.append(encodeRecord(record));
    }
    bool finish()
    {
        if (m_file)
            return m_ok && m_file->commit();
        m_fallback.write(m_pending);
        return true;
    }

private:
    ReportStream &m_fallback;
    std::unique_ptr<ResultFile> m_file;
    QByteArray m_pending;
    bool m_ok = true;
    bool m_discard = false;
};

// The valid and invalid lists exactly as "Save Results" writes them, each
// into its own file or, without one, into the report (valid list first).
// With no list file at all, the report is the invalid list alone: two lists
// in one stream could not be told apart.
class RecordsWriter : public ReportWriter
{
public:
    explicit RecordsWriter(const ReportContext &context)
        : m_withErrors(context.withErrors),
          m_strictNames(context.strictNames),
          m_err(context.err),
          m_valid(context.validOut, context.out),
          m_invalid(context.invalidOut, context.out)
    {
        if (context.validOut.isEmpty() && context.invalidOut.isEmpty())
            m_valid.discard();
    }

    QList<QByteArray> ownFiles() const override { return m_valid.ownFiles() + m_invalid.ownFiles(); }

    bool open(QString &error) override
    {
        for (RecordSink *sink : {&m_valid, &m_invalid}) {
            if (!sink->open()) {
                error = sink->errorString();
                return false;
            }
        }
        return true;
    }

    void file(const CheckResult &result) override
    {
        const QString path = recordName(result.path);
        if (result.valid())
            m_valid.add(path);
        else
            m_invalid.add(invalidItemText(path, result.record(), m_withErrors));
    }

    // Each list is finished on its own: one that cannot be written leaves
    // the other whole, and both reasons are told.
    bool finish(QString &error) override
    {
        QStringList reasons;
        if (m_strictNames && m_escapedNames > 0)
            reasons.append(QStringLiteral("%1 file names held line breaks and were written escaped (--strict-names)")
                               .arg(m_escapedNames));
        for (RecordSink *sink : {&m_valid, &m_invalid}) {
            if (!sink->finish())
                reasons.append(sink->errorString());
        }
        error = reasons.join(QLatin1Char('\n'));
        return reasons.isEmpty();
    }

private:
    // A record is one line: a name with a line break cannot be one, and is
    // written as the line formats write it, with the break escaped.
    QString recordName(const QString &path)
    {
        if (!path.contains(QLatin1Char('\n')) && !path.contains(QLatin1Char('\r')))
            return path;
        ++m_escapedNames;
        const QByteArray escaped = lineName(path);
        if (m_err)
            printBytes(m_err, "vardenix-check: warning: " + escaped
                                  + ": a file name with a line break cannot be one record; it is written escaped\n");
        return pathFromNative(escaped);
    }

    bool m_withErrors;
    bool m_strictNames;
    std::FILE *m_err;
    int m_escapedNames = 0;
    RecordSink m_valid;
    RecordSink m_invalid;
};

} // namespace

extern const ReportFormat recordsFormat;
const ReportFormat recordsFormat{
    "records", "the lists exactly as \"Save Results\" writes them (see --errors, --valid-out, --invalid-out)",
    [](const ReportContext &context) -> std::unique_ptr<ReportWriter> { return std::make_unique<RecordsWriter>(context); }};

} // namespace vardenix
