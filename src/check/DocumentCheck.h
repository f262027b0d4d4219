#pragma once

#include "check/CheckResult.h"
#include "check/DocumentHints.h"

#include <QString>

#include <atomic>

namespace vardenix {

class FileInput;

// Something that follows a document's parse as it streams, such as a schema
// validator: attached to libxml2's parser (an xmlParserCtxtPtr) before the
// parse and detached after it, whatever the parse's end. It may wrap the
// parser's SAX handler, as long as the check's own handlers are still
// called first and detach() puts the handler back.
class ParseFollower
{
public:
    virtual ~ParseFollower() = default;
    virtual void attach(void *parserContext) = 0;
    virtual void detach() = 0;
};

// Where a path to check comes from: named by the user (on the command line,
// in the queue), or listed as a regular file by a folder walk just now.
enum class PathOrigin { Named, Listed };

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
    // The first error of the last load that failed.
    const ParseErrorRecord &parseError() const { return m_result.record(); }
    // The whole outcome of the last load.
    const CheckResult &result() const { return m_result; }
    CheckResult takeResult() { return std::move(m_result); }
    // A check under way stops soon after `stop` becomes true (between two
    // chunks of the file) and fails; null (the default) means never.
    void setStopFlag(const std::atomic<bool> *stop) { m_stop = stop; }
    // Notes the document's schema hints into `hints` while it is checked
    // (for validation); null (the default) notes nothing.
    void setHints(DocumentHints *hints) { m_hints = hints; }
    // Lets `follower` follow the parse; null (the default) for none.
    void setFollower(ParseFollower *follower) { m_follower = follower; }
    // A path listed by a folder walk is opened without a look first.
    void setOrigin(PathOrigin origin) { m_origin = origin; }

private:
    bool parse(FileInput &file, const QString &path, const QByteArray &native);
    bool fail(const ParseErrorRecord &record);

    bool stopped() const { return m_stop && m_stop->load(std::memory_order_relaxed); }

    CheckResult m_result;
    const std::atomic<bool> *m_stop = nullptr;
    DocumentHints *m_hints = nullptr;
    ParseFollower *m_follower = nullptr;
    PathOrigin m_origin = PathOrigin::Named;
};

// One file's check, as every list and report carries it. A check that runs
// out of memory is a result with its `failure` set, never an exception.
// With `hints`, the document's schema hints are noted there; `follower`
// follows the parse (see ParseFollower).
CheckResult checkFile(const QString &path, const std::atomic<bool> *stop = nullptr, DocumentHints *hints = nullptr,
                      ParseFollower *follower = nullptr, PathOrigin origin = PathOrigin::Named);
// The document on standard input, read to its end; `name` stands for it.
CheckResult checkStandardInput(const QString &name);
// The document an open descriptor reads, from where it stands; `name`
// stands for it. The descriptor stays open.
CheckResult checkDescriptor(int fd, const QString &name, DocumentHints *hints = nullptr);

// Longest source line kept in a record; longer ones are cut around the error
// with a visible mark.
inline constexpr int kMaxSourceTextChars = 400;

} // namespace vardenix
