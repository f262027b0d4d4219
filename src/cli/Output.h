#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdio>
#include <memory>

namespace vardenix {

class ResultFile;

// Text for the terminal, in the locale's encoding.
void print(std::FILE *stream, const QString &text);
void printBytes(std::FILE *stream, const QByteArray &bytes);

// Where a report goes: standard output, or a file named with --output,
// which is written whole or not at all, as a saved list is.
class ReportStream
{
public:
    explicit ReportStream(std::FILE *out);
    ~ReportStream();

    // Sends the report to `path` instead. False, with `error`, when it cannot be written.
    bool openFile(const QString &path, QString &error);
    void write(const QByteArray &bytes);
    void write(const QString &text) { write(text.toUtf8()); }
    // Sends what is written so far on its way (to standard output; a report
    // file is written whole at the end).
    void flush();
    // Ends the report. False, with `error`, when it did not reach its place.
    bool finish(QString &error);
    // Standard output on a terminal (where colour may be used).
    bool isTerminal() const;
    // The report's file and its temporary file, once open; empty otherwise.
    QList<QByteArray> ownFiles() const;

private:
    std::FILE *m_out;
    std::unique_ptr<ResultFile> m_file;
    bool m_ok = true;
};

} // namespace vardenix
