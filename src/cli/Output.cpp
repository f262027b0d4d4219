/*
 * Sends report bytes either straight to a C stream or into a ResultFile that is committed whole at
 * the end. Write failures on either path become one error from finish. A failed file write is
 * remembered in a flag rather than reported at once, so finish is the single place where the
 * outcome is judged.
 */
#include "cli/Output.h"

#include "run/WorkerProcess.h"
#include "export/ResultFile.h"
#include "paths/NativePath.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vardenix {

void print(std::FILE *stream, const QString &text)
{
    // The text is turned into native path bytes before it is written.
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
    m_file = std::make_unique<ResultFile>(path, ResultFile::Audience::Lines);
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

void ReportStream::flush()
{
    if (!m_file)
        std::fflush(m_out);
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
                    .arg(m_out == stdout && standardStreamWasClosed(STDOUT_FILENO)
                             ? QStringLiteral("it is closed")
                             : QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

QList<QByteArray> ReportStream::ownFiles() const
{
    if (!m_file)
        return {};
    return {m_file->finalPath(), m_file->temporaryPath()};
}

bool ReportStream::isTerminal() const
{
    // A report going to a file is never a terminal, whatever standard output is.
    return !m_file && ::isatty(::fileno(m_out)) == 1;
}

} // namespace vardenix
