#pragma once

#include "archive/ArchiveNames.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace vardenix {

// What an archive holds for a check: its XML parts, in the archive's
// order, and what is wrong with the archive itself.
struct ArchiveListing
{
    // Entry names (normalEntryName) of the parts to check: entries of the
    // XML family by name, ".rels", and what the container declares XML
    // (ODF's manifest, OOXML's content types, EPUB's container and
    // package file).
    QList<QByteArray> parts;
    // A sentence each: the archive cannot be read, or is damaged or cut off
    // somewhere; an entry refused by its name; a name held twice; an
    // encrypted part; a link; an archive inside the archive; the limit.
    QStringList problems;
    // Problems past the first kMaxArchiveProblems, counted only.
    int moreProblems = 0;
    // What the archive holds that is not checked and is no fault of it
    // (links, devices and pipes, archives inside it), in words for a
    // warning ("it holds ..."); empty when there is none.
    QString notice;
};

inline constexpr int kMaxArchiveProblems = 100;

// Reads the archive's entries once (a zip's central directory; a tar's
// stream to its end), inflating only the files in which the container
// declares its parts.
// `keepGoing`, when given, is asked now and then whether to go on; the
// listing then ends where it is (with a problem that says so).
ArchiveListing listArchive(const QString &path, const ArchiveLimits &limits,
                           const std::function<bool()> &keepGoing = {});

} // namespace vardenix
