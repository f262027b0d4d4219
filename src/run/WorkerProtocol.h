#pragma once

#include "check/CheckResult.h"
#include "check/DocumentCheck.h"
#include "run/RunOptions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace vardenix {

// What a run and its checking processes say to each other over two pipes.
// Every message is a frame: its length (4 bytes, little-endian, counting
// the kind and the body), one byte for its kind, and the body. The result
// record is written and read here and nowhere else.
enum class FrameKind : char {
    Hello = 'H',  // run -> worker: the run's options (RunOptions)
    Root = 'R',   // run -> worker: a folder whose documents' hints may read below it
    Check = 'C',  // run -> worker: one path to check, and where it came from
    Ready = 'S',  // worker -> run: set up, waiting for paths
    Result = 'D', // worker -> run: one path's result, in the order asked
    List = 'L',   // run -> worker: an archive whose XML parts to list
    Listing = 'A', // worker -> run: that archive's parts and problems
};

// The largest frame either side accepts: anything longer is not one of ours.
inline constexpr quint32 kMaxFrameBytes = 64u << 20;

// A result, with what the check learnt about a project's rules by file
// pattern: each rule the process met, and whether a file used it.
struct WorkerResult
{
    CheckResult result;
    QList<QPair<QString, bool>> rules;
};

QByteArray frame(FrameKind kind, const QByteArray &body = {});

// The run's options, written from their list of fields after a version of
// the encoding and a tag for each field's type: a checking program whose
// options differ (another build beside the window) refuses them instead of
// reading one field as another.
QByteArray encodeOptions(RunOptions options);
std::optional<RunOptions> decodeOptions(const QByteArray &body);
QByteArray encodeCheck(const QString &path, PathOrigin origin);
bool decodeCheck(const QByteArray &body, QString &path, PathOrigin &origin);
QByteArray encodeResult(const WorkerResult &result);
std::optional<WorkerResult> decodeResult(const QByteArray &body);
// An archive's listing: its parts' names and its problems, in words.
struct WorkerListing
{
    QStringList parts;
    QStringList problems;
    int moreProblems = 0;
    QString notice;
};
QByteArray encodeListing(const WorkerListing &listing);
std::optional<WorkerListing> decodeListing(const QByteArray &body);
QByteArray encodeText(const QString &text);
std::optional<QString> decodeText(const QByteArray &body);

// Collects the bytes read from a pipe and hands out whole frames.
class FrameReader
{
public:
    void append(const char *data, qsizetype size) { m_bytes.append(data, size); }
    // The next whole frame, if one is there. `garbage` is set when the bytes
    // cannot be a frame at all.
    bool next(FrameKind &kind, QByteArray &body, bool &garbage);
    bool empty() const { return m_bytes.size() == m_read; }

private:
    QByteArray m_bytes;
    qsizetype m_read = 0;
};

} // namespace vardenix
