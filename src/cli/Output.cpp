#include "cli/Output.h"

#include "export/ResultFile.h"
#include "paths/NativePath.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vardenix {

void print(std::FILE *stream, const QString &text)
{
    printBytes(stream, nativePath(text));
}

void printBytes(std::FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

ReportStream::ReportStream(std::FILE *out) : m_out(out) {}

ReportStream::~ReportStream() = default;

bool ReportStream::openFile(const QString &path, QString &error)
{
    m_file = std::make_unique<ResultFile>(path);
    if (!m_file->open(true)) {
        error = m_file->errorString();
        return false;
    }
    return true;
}

void ReportStream::write(const QByteArray &bytes)
{
    if (m_file)
        m_ok = m_ok && m_file->writeBytes(bytes);
    else
        printBytes(m_out, bytes);
}

bool ReportStream::finish(QString &error)
{
    if (m_file) {
        if (!m_ok || !m_file->commit()) {
            error = m_file->errorString();
            return false;
        }
        return true;
    }
    // A report that did not reach standard output (a full disk behind a
    // redirection) is a failure too, never a silent success.
    if (std::fflush(m_out) != 0 || std::ferror(m_out)) {
        error = QStringLiteral("the report could not be written to standard output: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

bool ReportStream::isTerminal() const
{
    return !m_file && ::isatty(::fileno(m_out)) == 1;
}

QString escapeControls(const QString &path)
{
    bool plain = true;
    for (QChar c : path)
        plain = plain && c.unicode() >= 0x20 && c.unicode() != 0x7f;
    if (plain)
        return path;
    QString shown;
    shown.reserve(path.size() + 8);
    for (QChar c : path) {
        const char16_t u = c.unicode();
        if (u == u'\n')
            shown += QLatin1String("\\n");
        else if (u == u'\r')
            shown += QLatin1String("\\r");
        else if (u == u'\t')
            shown += QLatin1String("\\t");
        else if (u < 0x20 || u == 0x7f)
            shown += QLatin1String("\\x") + QString::number(u, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

QString oneLine(const QString &reason)
{
    QString text = reason;
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text.simplified();
}

} // namespace vardenix
