#pragma once

#include "check/DocumentCheck.h"
#include "paths/FilePath.h"
#include "paths/WorkTree.h"
#include "run/FileChoice.h"
#include "scan/ScanProblems.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vardenix {

class ArchiveLister;
struct ProjectConfig;

// Which of `shards` shares a file belongs to (from 1): a stable hash of the
// name it keeps however it is spelled (see projectName in paths/WorkTree.h).
int shardOf(const QByteArray &projectName, int shards);

// What the user named, and how it is to be taken.
struct IntakeRules
{
    // In folders: file names matching any of these ("*" and "?", without
    // regard to case); the XML family's name endings (or the project's)
    // when there is none.
    QStringList patterns;
    // Files and folders left out, by their path below the searched folder.
    QStringList excludes;
    bool hiddenFolders = false;
    // A named file is taken or left as a folder search would take or leave
    // it (its excludes, the project's, the name endings).
    bool forceExclude = false;
    // Folder searches look into archives (a project may ask for it too).
    bool archives = false;
    // An archive that holds no XML is taken as itself wherever it was
    // found, not only where it was named (the window shows it with its
    // warning).
    bool emptyArchivesEverywhere = false;
    // Folders take their project's name endings and exclusions where the
    // run gives none (the window takes every file of a folder it is given).
    bool projectChoice = true;
    // This run takes the share `shard` (from 1) of `shards` of the files.
    int shard = 1;
    int shards = 1;
    // The files the run writes (canonical paths): never taken.
    QSet<QByteArray> ownFiles;
};

// Where an intake's findings go, in the order it makes them.
class IntakeSink
{
public:
    // One file to check: named, or found by a folder search (`origin`); an
    // archive's part is ARCHIVE!/ENTRY.
    virtual void file(const QString &path, PathOrigin origin) = 0;
    // A folder the run searches: its documents' hints may read below it.
    virtual void root(const QString &absoluteFolder) = 0;
    // A folder search ended, or a list's paths so far were taken: the files
    // given since may be handed on.
    virtual void batchDone() {}
    // A line for the user (a folder that could not be read, a
    // configuration that could not be read), ending in "\n".
    virtual void say(const QByteArray &line) = 0;
    // A named file left out because the run writes it.
    virtual void ownFileLeftOut(const QString &path) = 0;

protected:
    ~IntakeSink() = default;
};

// Turns what the user named (paths, folders, archives, lists on standard
// input) into the ordered stream of files to check, for the command line
// and the window alike: folders searched by their rules and their
// project's, archives listed into their parts, exclusions, shares.
class Intake
{
public:
    using ConfigLookup =
        std::function<std::shared_ptr<const ProjectConfig>(const QString &absoluteFolder, QString &error)>;

    // `configFor`: the project's configuration for a folder (null for
    // none); `keepGoing`, when given: asked now and then during a folder
    // search or an archive's listing, which end once it says no.
    Intake(IntakeRules rules, ConfigLookup configFor, ArchiveLister &lister, IntakeSink &sink, KeepGoing keepGoing = {});

    struct Named
    {
        QString path;
        bool folder = false;
    };
    // Tells files from folders before anything is checked, leaving out
    // files of other shares. Every folder named is a root from the start:
    // what a document may read never depends on which folder was searched
    // first.
    std::vector<Named> sort(const QStringList &paths);
    // Takes a named path: a file (an archive as its parts), or a folder
    // searched, its files taken in the order walked.
    void take(const Named &item);
    void takeFile(const QString &path);
    void takeFolder(const QString &folder);
    // Takes the paths a list on standard input (`fd`) names as they come,
    // `nul`-separated or one a line; `waiting` is called whenever the list
    // has nothing new. Why the list could not be read to its end, or empty.
    QString takeList(int fd, bool nul, const std::function<void(bool nothingNew)> &waiting);

    // Named files the exclusions left out (--force-exclude).
    qsizetype leftOut() const { return m_leftOut; }
    bool searchedFolders() const { return m_searchedFolders; }
    const ScanProblems &problems() const { return m_problems; }

private:
    bool inShard(const QString &path);
    FileChoice choiceFor(const QString &absoluteFolder, bool sayErrors);
    bool namedLeftOut(const QString &path);
    std::function<bool(const QString &)> partsLeftOut(const QString &archive);
    void takeArchive(const QString &archive, PathOrigin origin, const std::function<bool(const QString &)> &leavesOut);
    void takeFound(const QString &file, const QString &absoluteFolder, qsizetype prefix, const FileChoice &choice,
                   bool archives, const QByteArray &realFolder);

    IntakeRules m_rules;
    ConfigLookup m_configFor;
    ArchiveLister &m_lister;
    IntakeSink &m_sink;
    KeepGoing m_keepGoing;
    FileChoice m_choice;
    const FilePath m_workingFolder;
    WorkTrees m_workTrees;
    qsizetype m_leftOut = 0;
    bool m_searchedFolders = false;
    ScanProblems m_problems;
};

} // namespace vardenix
