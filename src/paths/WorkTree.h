#pragma once

#include "paths/FilePath.h"

#include <QHash>

#include <mutex>

namespace vardenix {

// The tops of the git work trees that folders are in: the nearest folder
// upwards that holds a ".git" (a folder, or the file a linked work tree or
// a submodule has). Looked up once per folder; safe from any thread.
class WorkTrees
{
public:
    // The top above (or at) an absolute, cleaned folder; empty when none.
    FilePath topOf(const FilePath &folder);

private:
    std::mutex m_mutex;
    QHash<QByteArray, QByteArray> m_tops; // folder -> its top, or empty
};

// The name a file keeps however it was spelled (`./a.xml`, `a.xml`, the
// absolute path): lexically cleaned, and relative to the top of its git work
// tree where there is one, else to `workingFolder` when below it, else
// absolute. Links are not followed. Shares of a split run and the identity
// of a finding are taken from it.
FilePath projectName(const FilePath &path, WorkTrees &trees, const FilePath &workingFolder);

} // namespace vardenix
