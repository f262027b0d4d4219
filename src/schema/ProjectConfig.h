#pragma once

#include "paths/PathGlob.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

namespace vardenix {

// One rule of a project's configuration: the files it covers, by a glob
// below the configuration's folder or by their root element, and the
// schema they are validated against.
struct SchemaRule
{
    QString files;              // a glob, as --exclude takes them; empty for a rule by root element
    QByteArray rootNamespace;   // the root's namespace name ("" for none) when `hasNamespace`
    QByteArray rootName;        // the root's local name; empty for any root in the namespace
    bool hasNamespace = false;
    QString schema;             // absolute
    int line = 0;               // where the rule starts in the configuration
    bool byRoot() const { return files.isEmpty(); }
};

// A project's .vardenix.toml: which files are validated against which
// schema, whether documents' own schema hints are honoured, the project's
// XML catalogs, how long a file's check may take, and the name endings and exclusions of a folder search.
struct ProjectConfig
{
    QString file;   // absolute
    QString folder; // the configuration's folder, absolute, without a trailing "/"
    std::optional<bool> hints;
    // Documents are assembled with their XIncludes before they are checked.
    std::optional<bool> xinclude;
    // A folder search looks into the archives it finds (zip, EPUB, ODF,
    // OOXML, tar) and checks their XML parts.
    std::optional<bool> archives;
    QStringList catalogs; // absolute
    std::optional<QStringList> extensions;
    QStringList excludes;
    // Seconds a file's check may take before it is stopped; 0 for no limit.
    int timeoutSeconds = 0;
    QList<SchemaRule> rules;

    // The file's name in a folder.
    static constexpr const char *kFileName = ".vardenix.toml";

    // Reads and checks a configuration. Nothing, with `error` ("FILE:LINE:
    // what is wrong"), when it cannot be read, is not TOML, or holds a key
    // or a value it should not.
    static std::optional<ProjectConfig> load(const QString &path, QString &error);

    // The rule that covers a file (its absolute path, and its root element
    // when known), or null. Rules are tried in the order written.
    const SchemaRule *ruleFor(const QString &absolutePath, const QByteArray &rootNamespace,
                              const QByteArray &rootName) const;
    // The rule that covers a file when its path alone decides: the first
    // rule by glob that matches, with no rule by root element before it.
    const SchemaRule *ruleByPathAlone(const QString &absolutePath) const;
    // The path of a file below the configuration's folder ("docs/a.xml"),
    // or nothing when the file is not below it.
    std::optional<QString> relativePath(const QString &absolutePath) const;

private:
    std::vector<PathGlobs> m_globs; // one per rule by files, in rule order
};

// Finds the configuration that covers a file: the nearest .vardenix.toml at
// or above its folder. Each folder is looked at once; thread-safe.
class ConfigFinder
{
public:
    // `named`: --config's file, which then covers every file; empty to look
    // above each file.
    explicit ConfigFinder(QString named = {});
    // Reads --config's file now. False, with `error`, when it is not usable.
    bool loadNamed(QString &error);

    // The configuration for a file (absolute path), or null. A configuration
    // that could not be read gives null and its words in `error`.
    std::shared_ptr<const ProjectConfig> forFile(const QString &absolutePath, QString &error);
    // The configuration for a folder that is searched (absolute path).
    std::shared_ptr<const ProjectConfig> forFolder(const QString &absoluteFolder, QString &error);

private:
    struct Found
    {
        std::shared_ptr<const ProjectConfig> config;
        QString error;
    };
    Found lookUp(const QString &folder);

    QString m_named;
    Found m_namedConfig;
    std::mutex m_mutex;
    QHash<QString, Found> m_byFolder;
};

} // namespace vardenix
