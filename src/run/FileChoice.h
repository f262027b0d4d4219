#pragma once

#include "paths/PathGlob.h"
#include "scan/Wildcard.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

namespace vardenix {

struct ProjectConfig;

// A path with every link and "." and ".." resolved; for a file not there
// yet, its folder's resolved path and its name.
QByteArray canonicalPath(const QByteArray &path);

// Which files of a searched folder are checked: those matching a pattern
// (the XML family's name endings without one), not left out by an
// exclusion, and never the run's own report and record files.
class FileChoice
{
public:
    // `patterns`: file names ("*" and "?", without regard to case);
    // `excludes`: paths below the searched folder; `ownFiles`: canonical
    // paths of the files the run writes.
    FileChoice(const QStringList &patterns, QStringList excludes, QSet<QByteArray> ownFiles);

    // The choice for a folder that a project's configuration covers: its
    // name endings and exclusions, where the run was given none.
    FileChoice forProject(const ProjectConfig &config) const;

    // `path`: the file, read for its first bytes where its name ending is
    // one that other formats share.
    bool takesName(const QString &name, const QString &path) const;
    // `relative`: the path below the named folder, without a trailing "/";
    // `absoluteFolder`: the named folder's absolute path.
    bool leavesOut(const QString &relative, const QString &absoluteFolder = {}) const;
    // `canonical`: the file's absolute path, links in its folders followed.
    bool isOwnFile(const QByteArray &canonical) const { return m_ownFiles.contains(canonical); }
    bool hasOwnFiles() const { return !m_ownFiles.isEmpty(); }
    // Whether a file named on the command line or in a list is one of the
    // run's own (its report, being written): resolved only when its name
    // is one of theirs.
    bool isOwnNamedFile(const QString &path) const;

private:
    bool m_patternsGiven = false;
    bool m_excludesGiven = false;
    std::vector<WildcardMatcher> m_patterns;
    QSet<QString> m_family;
    QSet<QString> m_shared; // endings of m_family that other formats share
    PathGlobs m_excludes;
    PathGlobs m_projectExcludes{QStringList()};
    QString m_projectFolder;
    QSet<QByteArray> m_ownFiles;
};

} // namespace vardenix
