/*
 * Decides which files a folder search or a named path takes. The constructor fills either wildcard
 * patterns or the XML family's name endings. forProject copies that choice and puts a project's
 * endings and exclusions in place of any the run was not given. takesName tests a name, and reads
 * a file's first bytes only for endings that other formats share. leavesOut applies the run's
 * exclusions first, then the project's, against the path below the project's folder.
 */
#include "run/FileChoice.h"

#include "paths/FilePath.h"
#include "paths/FileSystem.h"
#include "paths/NativePath.h"
#include "paths/XmlFamily.h"
#include "schema/ProjectConfig.h"

#include <optional>

namespace vardenix {

namespace {

// Whether a file's first bytes are those of an XML document: after a byte
// order mark and blanks, a "<" (in UTF-8, UTF-16 or UTF-32). A file that
// is not a regular file, or cannot be read, is taken: its check says why.
bool beginsAsXml(const QString &path)
{
    int error = 0;
    const std::optional<QByteArray> head = fileSystem().readStart(FilePath::fromText(path), kXmlStartBytes, error);
    // When the start cannot be read, `head` is empty and the file is taken.
    return !head || startsAsXml(*head);
}

} // namespace

QByteArray canonicalPath(const QByteArray &path)
{
    const FilePath given(path);
    if (const std::optional<FilePath> real = fileSystem().realPath(given))
        return real->bytes();
    // A file that does not exist yet cannot be resolved, so its folder is resolved and the name
    // added back; when the folder cannot be resolved either, the result is empty bytes.
    const std::optional<FilePath> folder = fileSystem().realPath(given.folder());
    return folder ? (*folder / given.fileName()).bytes() : QByteArray();
}

FileChoice::FileChoice(const QStringList &patterns, QStringList excludes, QSet<QByteArray> ownFiles)
    : m_patternsGiven(!patterns.isEmpty()),
      m_excludesGiven(!excludes.isEmpty()),
      m_excludes(std::move(excludes)),
      m_ownFiles(std::move(ownFiles))
{
    for (const QString &pattern : patterns)
        m_patterns.emplace_back(pattern);
    // The ending sets are filled only when no pattern was given: with any pattern, takesName never
    // looks at them.
    if (m_patterns.empty()) {
        for (const QString &extension : xmlFamilyExtensions())
            m_family.insert(extension);
        for (const QString &extension : sharedFamilyExtensions())
            m_shared.insert(extension);
    }
}

FileChoice FileChoice::forProject(const ProjectConfig &config) const
{
    FileChoice choice = *this;
    // A configured "*" becomes a pattern, and then every name is matched by patterns alone. For
    // example, endings ["xml", "*"] give a family of {xml} and the pattern "*", so every file is
    // taken.
    if (!m_patternsGiven && config.extensions) {
        choice.m_family.clear();
        choice.m_shared.clear();
        for (const QString &extension : *config.extensions) {
            if (extension == QLatin1String("*"))
                choice.m_patterns.emplace_back(QStringLiteral("*"));
            else
                choice.m_family.insert(extension.toLower());
        }
        // An empty list of endings takes every name rather than none.
        if (choice.m_family.isEmpty() && choice.m_patterns.empty())
            choice.m_patterns.emplace_back(QStringLiteral("*"));
    }
    if (!m_excludesGiven && !config.excludes.isEmpty()) {
        choice.m_projectExcludes = PathGlobs(config.excludes);
        choice.m_projectFolder = config.folder;
    }
    return choice;
}

bool FileChoice::takesName(const QString &name, const QString &path) const
{
    if (m_patterns.empty()) {
        // For "a.tar.XML" the ending is "xml"; a name without a dot is never taken.
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot < 0)
            return false;
        const QString extension = name.mid(dot + 1).toLower();
        if (!m_family.contains(extension))
            return false;
        return !m_shared.contains(extension) || beginsAsXml(path);
    }
    for (const WildcardMatcher &m : m_patterns) {
        if (m.matches(name))
            return true;
    }
    return false;
}

bool FileChoice::leavesOut(const QString &relative, const QString &absoluteFolder) const
{
    if (!m_excludes.isEmpty() && m_excludes.matches(relative))
        return true;
    if (m_projectExcludes.isEmpty())
        return false;
    // A project's exclusions are paths below the project's folder.
    const QString absolute = absoluteFolder + QLatin1Char('/') + relative;
    // With project folder /p, folder /p/a and relative path b/c.xml, the exclusions see a/b/c.xml.
    const QString prefix = m_projectFolder == QLatin1String("/") ? m_projectFolder : m_projectFolder + QLatin1Char('/');
    return absolute.startsWith(prefix) && m_projectExcludes.matches(absolute.mid(prefix.size()));
}

bool FileChoice::isOwnNamedFile(const QString &path) const
{
    if (m_ownFiles.isEmpty() || path == QLatin1String("-"))
        return false;
    const QByteArray native = nativePath(path);
    const QByteArray name = native.mid(native.lastIndexOf('/') + 1);
    // The cheap name test comes first, so canonicalPath, which resolves links, runs only for a
    // name that one of the run's own files has.
    for (const QByteArray &own : m_ownFiles) {
        if (own.endsWith(QByteArray('/' + name)))
            return m_ownFiles.contains(canonicalPath(native));
    }
    return false;
}

} // namespace vardenix
