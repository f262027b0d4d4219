#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <vector>

namespace vardenix {

// The --exclude patterns, matched against a path below the named folder
// ("docs/old/a.xml"). "*" matches within one name, "?" one character, "**"
// any number of folders. A pattern without "/" matches a name at any depth
// (node_modules, *.generated.xml); one with "/" the whole path (build/**,
// docs/old), and "dir/**" leaves out the folder dir itself as well.
class PathGlobs
{
public:
    explicit PathGlobs(const QStringList &patterns);
    bool isEmpty() const { return m_globs.empty(); }
    bool matches(const QString &relativePath) const;

private:
    struct Glob
    {
        QRegularExpression expression;
        bool nameOnly;
    };
    std::vector<Glob> m_globs;
};

} // namespace vardenix
