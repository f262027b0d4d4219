#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>

namespace vardenix {

class FileInput;

// What the parser says about a document that failed to load: the seven
// fields of the failure description.
struct ParseErrorRecord
{
    qint32 errorCode = 0;
    QString reason;   // the parser's message, unchanged (libxml2's end in a line break)
    qint32 line = 0;
    qint32 linepos = 0;
    qint32 filepos = 0; // byte offset of the error from the start of the file
    QString srcText;  // the faulty line, without its line break, shortened when very long
    QString url;      // the location the parser was given: the path as received
};

// Numbers for failures that do not come from the parser: 0x80070000 plus the
// system's error number, so they read as negative numbers like the record's
// other system codes and never meet libxml2's own (small, positive) codes.
qint32 systemErrorCode(int errnoValue);

// One well-formedness check of one file. The file is read here, in chunks,
// and streamed through libxml2's push parser with a SAX handler that builds no
// tree, so memory stays flat whatever the file's size. Nothing outside the
// file is ever opened: no network, no external DTD, no external entity.
class XmlDocument
{
public:
    // Loads and checks the file. True when it is well-formed XML 1.0 and
    // namespace-well-formed; false otherwise, with parseError() filled in.
    bool load(const QString &path);
    // Checks a document read from an open descriptor (standard input, a
    // pipe) until its end; `name` stands for it in the record.
    bool loadStream(int fd, const QString &name);
    const ParseErrorRecord &parseError() const { return m_error; }
    // A check under way stops soon after `stop` becomes true (between two
    // chunks of the file) and fails; null (the default) means never.
    void setStopFlag(const std::atomic<bool> *stop) { m_stop = stop; }
    // After a failed load: the path named a folder (and nothing was read).
    bool isFolder() const { return m_isFolder; }

private:
    bool parse(FileInput &file, const QString &path, const QByteArray &native);

    bool stopped() const { return m_stop && m_stop->load(std::memory_order_relaxed); }

    ParseErrorRecord m_error;
    bool m_isFolder = false;
    const std::atomic<bool> *m_stop = nullptr;
};

// The multi-line failure description built from a record.
QString failureDescription(const ParseErrorRecord &record);

// Longest source line kept in a record; longer ones are cut around the error
// with a visible mark.
inline constexpr int kMaxSourceTextChars = 400;

} // namespace vardenix
