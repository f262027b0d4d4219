#pragma once

#include "scan/ScanProblems.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace vardenix {

// Extends `collection` (folder paths ending in "/") with every folder below
// them, level by level: all folders one level down (grouped by parent, sorted
// by name within a parent), then two levels down, and so on. Hidden folders
// (names beginning with ".") are not searched, links to folders are not
// followed and each real folder is visited once, so the search always ends.
// `keepGoing` is asked after each folder is opened and before each of its
// entries is looked at (at most about once a frame); the walk stops when it
// says no. When `listings` is given, the files met on the way are kept there
// for ListFiles.
void AppendSubfolders(const KeepGoing &keepGoing, QStringList &collection, bool recurse,
                      ScanProblems &problems, FolderListings *listings = nullptr, const WalkRules &rules = {});

// The full scan of drops and the command line (the folder button runs its own
// steps on AppendSubfolders and ListFiles): every matching file of the tree
// below `folder` whose name does not begin with "~", in order, handed to
// `append` one by one, each folder's files as soon as that folder has been
// read. Each was a regular file (or a link to one) when the walk met it.
void addFolderTree(const KeepGoing &keepGoing, const QString &folder, const QString &pattern,
                   ScanProblems &problems, const std::function<void(const QString &)> &append,
                   const WalkRules &rules = {});

} // namespace vardenix
