#pragma once

#include "export/RecordFormat.h"

#include <QByteArray>
#include <QString>

namespace vardenix {

// A saved result list being written: by "Save Results" and by the command
// line's report and record files alike. Either the whole list reaches the
// target, or an existing file stays byte for byte as it was and the reason
// is told.
//
// How the target is written depends on what it is (decided by the file
// itself, never by the text of its path):
// - a regular file, or a name not yet taken: the records go to a temporary
//   file beside it, which no folder listing shows while it is written, and
//   which replaces it only when every byte is on the disk; a file saved over
//   keeps its permissions, its owner where allowed, its access-control list
//   and its extended attributes;
// - a regular file that cannot be replaced without losing something (its
//   attributes cannot be copied, it has other hard links) or in a folder
//   where no temporary file can be made: the whole list is prepared in
//   memory, room for it is reserved, and only then is the file overwritten,
//   with the signals that end a program held back meanwhile;
// - a file that this program already writes to (its standard output or
//   error, redirected there by a shell), a character device or a pipe
//   (/dev/null, a FIFO): written to directly, never replaced;
// - a symbolic link: the file it leads to, created if it is not there yet;
// - a folder or anything else: refused.
class ResultFile
{
public:
    enum class Mode { Replace, InPlace, Stream };

    // Who reads its errors: a person in the window (names as the lists show
    // them) or a line on standard error (names as their bytes).
    enum class Audience { Window, Lines };

    explicit ResultFile(const QString &target, Audience audience = Audience::Window);
    ~ResultFile();
    ResultFile(const ResultFile &) = delete;
    ResultFile &operator=(const ResultFile &) = delete;

    // False, with errorString(), when the target cannot be written at all: a
    // folder, a read-only file, a missing folder, no permission, a pipe that
    // nobody reads. With `waitForReader`, opening a pipe waits until a
    // program reads from it (as a shell does); without, that is a failure.
    bool open(bool waitForReader = false);
    // Appends one record: the text as it stands, then CR LF. Records are
    // gathered and written out in blocks.
    bool write(const QString &itemText);
    // Appends bytes as they are (a report that is not a list of records).
    bool writeBytes(const QByteArray &bytes);
    // Writes out everything gathered and makes sure it reached the disk.
    // After this only putting the file in place can still fail.
    bool flush();
    // Puts the written file in place of the target.
    bool commit();
    // Gives up: an existing target is left as it was, and no temporary file
    // is left behind.
    void discard();

    Mode mode() const { return m_mode; }
    // The file that is written to in the end, links followed, and the
    // temporary file's name while it has one; empty when there is none.
    QByteArray finalPath() const { return m_real; }
    QByteArray temporaryPath() const { return m_temporary; }
    // Why the last step failed, in words a user understands.
    QString errorString() const { return m_error; }

private:
    QString shownName(const QString &name) const;
    bool openStream(const QByteArray &native, bool isPipe, bool append, bool waitForReader);
    bool openReplacement(bool exists);
    bool openInPlace();
    bool makeTemporary(const QByteArray &folder, int &error);
    bool copyAttributes();
    bool keepOwnerAndMode();
    bool putInPlace();
    bool writeOut();
    bool fail(int errnoValue);

    QString m_target;
    Audience m_audience;
    QString m_shown; // m_target, written for the audience
    QString m_error;
    Mode m_mode = Mode::Replace;
    int m_fd = -1;
    QByteArray m_temporary; // Replace: the temporary file's path, when it has one
    bool m_unnamed = false; // Replace: the temporary file has no name until commit()
    QByteArray m_real;      // the file that is written in the end
    QByteArray m_pending;   // records not yet written out
    bool m_open = false;
    bool m_flushed = false;
    bool m_failed = false;
    bool m_keepOwner = false;
    unsigned m_oldMode = 0;
    unsigned m_oldUid = 0;
    unsigned m_oldGid = 0;
};

// The system's own words for an error number.
QString systemErrorText(int errnoValue);

// Removes the temporary files of saves under way when the program is ended
// by SIGTERM, SIGINT or SIGHUP, then ends it as that signal would.
void removeTemporaryFilesOnTermination();

} // namespace vardenix
