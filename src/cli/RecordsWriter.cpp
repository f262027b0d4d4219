#include "cli/Output.h"
#include "cli/ReportWriter.h"

#include "export/RecordFormat.h"

#include <QSaveFile>

namespace vardenix {

namespace {

// A record file named on the command line, written in place only when complete.
class RecordSink
{
public:
    RecordSink(const QString &fileName, std::FILE *fallback) : m_fallback(fallback)
    {
        if (!fileName.isEmpty()) {
            m_file = std::make_unique<QSaveFile>(fileName);
            m_ok = m_file->open(QIODevice::WriteOnly);
        }
    }
    bool ok() const { return m_ok; }
    QString errorString() const { return m_file ? m_file->errorString() : QString(); }
    void add(const QString &record)
    {
        const QByteArray bytes = encodeRecord(record);
        if (m_file)
            m_ok = m_ok && m_file->write(bytes) == bytes.size();
        else
            m_pending.append(bytes);
    }
    bool finish()
    {
        if (m_file)
            return m_ok && m_file->commit();
        printBytes(m_fallback, m_pending);
        return true;
    }

private:
    std::FILE *m_fallback;
    std::unique_ptr<QSaveFile> m_file;
    QByteArray m_pending;
    bool m_ok = true;
};

// The valid and invalid lists exactly as "Save Results" writes them, each
// into its own file or, without one, onto standard output (valid list first).
class RecordsWriter : public ReportWriter
{
public:
    RecordsWriter(const CheckOptions &options, std::FILE *out)
        : m_withErrors(options.withErrors),
          m_validName(options.validOut),
          m_invalidName(options.invalidOut),
          m_valid(options.validOut, out),
          m_invalid(options.invalidOut, out)
    {
    }

    bool open(QString &error) override
    {
        if (!m_valid.ok()) {
            error = QStringLiteral("cannot write %1: %2").arg(m_validName, m_valid.errorString());
            return false;
        }
        if (!m_invalid.ok()) {
            error = QStringLiteral("cannot write %1: %2").arg(m_invalidName, m_invalid.errorString());
            return false;
        }
        return true;
    }

    void file(const QString &path, const Verdict &v) override
    {
        if (v.valid)
            m_valid.add(path);
        else
            m_invalid.add(m_withErrors ? path + QStringLiteral(" - ") + failureDescription(v.record) : path);
    }

    bool finish(QString &error) override
    {
        if (!m_valid.finish() || !m_invalid.finish()) {
            error = QStringLiteral("the record files could not be written");
            return false;
        }
        return true;
    }

private:
    bool m_withErrors;
    QString m_validName;
    QString m_invalidName;
    RecordSink m_valid;
    RecordSink m_invalid;
};

} // namespace

std::unique_ptr<ReportWriter> makeRecordsWriter(const CheckOptions &options, std::FILE *out)
{
    return std::make_unique<RecordsWriter>(options, out);
}

} // namespace vardenix
