/*
 * Loads a project's TOML configuration and answers which schema rule covers a file. load reads the
 * file only as a bounded regular file and refuses text nested too deeply before toml++ parses it.
 * A Reader then copies each known key into the ProjectConfig and stops at the first wrong value
 * with a "FILE:LINE: what" message. After that, one PathGlobs is built per glob rule, in rule
 * order, and ruleFor and ruleByPathAlone walk it in step with the rules. ConfigFinder searches
 * upward from a folder and caches each folder's answer under a mutex, unless a named configuration
 * replaces the search.
 */
#include "schema/ProjectConfig.h"

#include "paths/FileSystem.h"
#include "paths/NativePath.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardenix {

namespace {

// A configuration is a few lines; a larger file is not one.
constexpr qint64 kMaxConfigBytes = 1024 * 1024;

// The view's size is passed explicitly, so a view that is not NUL-terminated converts only its own
// bytes.
QString fromStd(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The whole file, read as a regular file only (a FIFO would block).
std::optional<QByteArray> readSmallFile(const QString &path, QString &error)
{
    int failure = 0;
    std::optional<QByteArray> bytes = fileSystem().readWhole(FilePath::fromText(path), kMaxConfigBytes, failure);
    if (!bytes) {
        // EFBIG is reported as a file over kMaxConfigBytes, and EINVAL or EISDIR as not a regular
        // file. Any other errno is given in the system's own words.
        error = failure == EFBIG                         ? QStringLiteral("larger than 1 MB; it is no configuration")
                : failure == EINVAL || failure == EISDIR ? QStringLiteral("not a regular file")
                                                         : systemReason(failure);
    }
    return bytes;
}

// Reads the values of one configuration, saying where a value is wrong.
class Reader
{
public:
    // Holds references only: the configuration and the error text must outlive the Reader, and
    // `error` is written only when a value is refused.
    Reader(ProjectConfig &config, QString &error) : m_config(config), m_error(error) {}

    // Keys are taken as toml++ iterates the top table, and the first refused value ends the whole
    // read with false. Keys that were already copied stay in the configuration, but load discards
    // it.
    bool read(const toml::table &top)
    {
        for (const auto &[key, node] : top) {
            const std::string_view name = key.str();
            if (name == "hints") {
                if (!boolean(node, "hints", m_config.hints))
                    return false;
            } else if (name == "xinclude") {
                if (!boolean(node, "xinclude", m_config.xinclude))
                    return false;
            } else if (name == "archives") {
                if (!boolean(node, "archives", m_config.archives))
                    return false;
            } else if (name == "catalogs") {
                QStringList files;
                if (!strings(node, "catalogs", files))
                    return false;
                // Each catalog is resolved against the configuration's folder and appended after
                // any catalogs already listed.
                for (const QString &file : files)
                    m_config.catalogs.append(absolute(file));
            } else if (name == "extensions") {
                QStringList extensions;
                if (!strings(node, "extensions", extensions))
                    return false;
                // Leading dots are stripped, so ".xml" and "..xml" both become "xml". An entry of
                // only dots becomes empty and is refused.
                for (QString &extension : extensions) {
                    while (extension.startsWith(QLatin1Char('.')))
                        extension.remove(0, 1);
                    if (extension.isEmpty())
                        return wrong(node, QStringLiteral("'extensions' holds an empty name ending"));
                }
                // The list replaces the whole optional, so a written but empty list counts as set,
                // unlike an absent key.
                m_config.extensions = extensions;
            } else if (name == "exclude") {
                if (!strings(node, "exclude", m_config.excludes))
                    return false;
            } else if (name == "timeout") {
                // Seconds a file's check may take (a whole number, 1 to a day).
                const std::optional<int64_t> seconds = node.value<int64_t>();
                // Both the node's type and its value are checked. The range check runs before the
                // narrowing cast to int, so the cast cannot overflow.
                if (!node.is_integer() || !seconds || *seconds < 1 || *seconds > 86400)
                    return wrong(node, QStringLiteral("'timeout' must be a whole number of seconds from 1 to 86400"));
                m_config.timeoutSeconds = static_cast<int>(*seconds);
            } else if (name == "schema") {
                const toml::array *rules = node.as_array();
                if (!rules || !rules->is_array_of_tables())
                    return wrong(node, QStringLiteral("'schema' must be written as [[schema]] tables"));
                // Each [[schema]] table becomes one SchemaRule, appended in the order written;
                // that order is the order ruleFor tries them.
                for (const toml::node &rule : *rules) {
                    // as_table cannot be null here, because is_array_of_tables was checked above.
                    if (!readRule(*rule.as_table()))
                        return false;
                }
            } else {
                return wrong(node, QStringLiteral("unknown key '%1' (known: hints, xinclude, archives, catalogs, extensions, "
                                                  "exclude, timeout, [[schema]])")
                                       .arg(fromStd(name)));
            }
        }
        return true;
    }

private:
    bool readRule(const toml::table &table)
    {
        SchemaRule rule;
        // The table's own starting line is kept, because errors about a missing key have no node
        // to take a line from.
        rule.line = static_cast<int>(table.source().begin.line);
        bool hasRoot = false;
        for (const auto &[key, node] : table) {
            const std::string_view name = key.str();
            QString value;
            // The key's name is checked before its type, so an unknown key is reported as unknown
            // even when its value is not a string.
            if (name != "files" && name != "root" && name != "namespace" && name != "path")
                return wrong(node, QStringLiteral("unknown key '%1' in [[schema]] (known: files, root, namespace, "
                                                  "path)")
                                       .arg(fromStd(name)));
            if (!string(node, QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())), value))
                return false;
            if (name == "files") {
                if (value.isEmpty())
                    return wrong(node, QStringLiteral("'files' is empty"));
                rule.files = value;
            } else if (name == "root") {
                if (value.isEmpty())
                    return wrong(node, QStringLiteral("'root' is empty"));
                rule.rootName = value.toUtf8();
                hasRoot = true;
            } else if (name == "namespace") {
                rule.rootNamespace = value.toUtf8();
                rule.hasNamespace = true;
                hasRoot = true;
            } else {
                if (value.isEmpty())
                    return wrong(node, QStringLiteral("'path' is empty"));
                // The schema path is resolved against the configuration's folder, so a relative
                // path does not depend on the working directory.
                rule.schema = absolute(value);
            }
        }
        // Errors about the rule as a whole are placed on the line where its table starts.
        const auto ruleError = [&](const QString &what) {
            m_error = QStringLiteral("%1:%2: %3").arg(m_config.file).arg(rule.line).arg(what);
            return false;
        };
        if (rule.schema.isEmpty())
            return ruleError(QStringLiteral("a [[schema]] rule needs 'path', the schema's file"));
        if (rule.files.isEmpty() == !hasRoot)
            return ruleError(QStringLiteral("a [[schema]] rule names its files either by 'files' or by 'root' "
                                            "and 'namespace', not both and not neither"));
        m_config.rules.append(rule);
        return true;
    }

    QString absolute(const QString &path) const
    {
        return FilePath::fromText(path).absolute(FilePath::fromText(m_config.folder)).text();
    }

    bool wrong(const toml::node &node, const QString &what)
    {
        m_error = QStringLiteral("%1:%2: %3").arg(m_config.file).arg(node.source().begin.line).arg(what);
        return false;
    }

    // The value must be a real TOML boolean; a value that only converts to bool is refused.
    bool boolean(const toml::node &node, const char *name, std::optional<bool> &out)
    {
        if (const auto value = node.value<bool>(); value && node.is_boolean()) {
            out = *value;
            return true;
        }
        return wrong(node, QStringLiteral("'%1' must be true or false").arg(QLatin1String(name)));
    }

    bool string(const toml::node &node, const QString &name, QString &out)
    {
        if (!node.is_string())
            return wrong(node, QStringLiteral("'%1' must be a string").arg(name));
        // value_or is only a fallback here: is_string has already held, so the value is present.
        out = fromStd(node.value<std::string_view>().value_or(std::string_view()));
        return true;
    }

    bool strings(const toml::node &node, const char *name, QStringList &out)
    {
        const toml::array *array = node.as_array();
        if (!array || !array->is_homogeneous(toml::node_type::string))
            return wrong(node, QStringLiteral("'%1' must be a list of strings").arg(QLatin1String(name)));
        // Items are appended to `out`, so for "exclude" they are added after whatever
        // m_config.excludes already holds.
        for (const toml::node &item : *array)
            out.append(fromStd(item.value<std::string_view>().value_or(std::string_view())));
        return true;
    }

    ProjectConfig &m_config;
    QString &m_error;
};

// toml++ follows a dotted key's parts and nested arrays and inline tables
// by recursion: a hostile file of 100 KB of "a.a.a..." overflows the stack.
// A configuration needs a few levels; the line of one that needs more than
// this is named before toml++ sees it. Text in quotes is skipped, roughly:
// it can only make the count larger.
constexpr int kMaxConfigNesting = 64;

// Gives the 1-based line where keys or brackets first nest deeper than kMaxConfigNesting, or 0
// when none do; 0 cannot be a line number. For example, "a.b.c = 1" counts 2 dots.
int tooDeepLine(const QByteArray &text)
{
    int line = 1;
    int brackets = 0;
    int dots = 0;
    bool inKey = true;
    char quote = 0;
    for (const char c : text) {
        if (c == '\n') {
            ++line;
            // Dots count only within the key part of one line, while the bracket depth carries
            // across lines, since arrays and inline tables may span several.
            dots = 0;
            inKey = true;
            quote = 0; // strings and comments end with their line here
            continue;
        }
        if (quote) {
            if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '#') {
            // '\n' never matches inside the quote branch, because a newline is handled before it.
            // A comment therefore ends only at its line's end.
            quote = '\n'; // a comment runs to the end of its line
        } else if (c == '=') {
            inKey = false;
        } else if (c == '.' && inKey) {
            ++dots;
        } else if (c == '[' || c == '{') {
            ++brackets;
        } else if (c == ']' || c == '}') {
            // The depth is clamped at zero, so stray closing brackets cannot hide the depth of
            // later opening ones.
            brackets = std::max(0, brackets - 1);
        }
        if (dots > kMaxConfigNesting || brackets > kMaxConfigNesting)
            return line;
    }
    return 0;
}

} // namespace

std::optional<ProjectConfig> ProjectConfig::load(const QString &path, QString &error)
{
    ProjectConfig config;
    // The path is made absolute first, so `file` and `folder` are absolute and the Reader resolves
    // relative values against `folder`.
    const FilePath file = FilePath::fromText(path).absolute();
    config.file = file.text();
    config.folder = file.folder().text();
    QString why;
    const std::optional<QByteArray> bytes = readSmallFile(config.file, why);
    if (!bytes) {
        error = QStringLiteral("%1: the configuration could not be read (%2)").arg(config.file, why);
        return std::nullopt;
    }
    // This runs before toml++ parses the text, so deeply nested text is refused before its
    // recursion could start.
    if (const int line = tooDeepLine(*bytes)) {
        error = QStringLiteral("%1:%2: keys, arrays or tables nested more than %3 levels deep")
                    .arg(config.file)
                    .arg(line)
                    .arg(kMaxConfigNesting);
        return std::nullopt;
    }
    const std::string source(bytes->constData(), static_cast<size_t>(bytes->size()));
    toml::table top;
    try {
        // The native form of the path is passed as the source name toml++ records for the parse.
        top = toml::parse(source, nativePath(config.file).toStdString());
    } catch (const toml::parse_error &e) {
        error = QStringLiteral("%1:%2: not TOML: %3")
                    .arg(config.file)
                    .arg(e.source().begin.line)
                    .arg(fromStd(e.description()));
        return std::nullopt;
    }
    // On failure the Reader has already set `error`, and the partly filled configuration is
    // dropped.
    if (!Reader(config, error).read(top))
        return std::nullopt;
    // Each glob rule gets one matcher, kept in rule order. ruleFor and ruleByPathAlone find a
    // rule's matcher by counting the glob rules before it.
    for (const SchemaRule &rule : config.rules) {
        if (!rule.byRoot())
            config.m_globs.emplace_back(QStringList{rule.files});
    }
    return config;
}

std::optional<QString> ProjectConfig::relativePath(const QString &absolutePath) const
{
    // The folder has no trailing "/", so one is added. With folder "/proj", the path
    // "/proj/docs/a.xml" gives "docs/a.xml" and "/projx/a.xml" gives nothing; the root folder "/"
    // is used as it is.
    const QString prefix = folder == QLatin1String("/") ? folder : folder + QLatin1Char('/');
    if (!absolutePath.startsWith(prefix))
        return std::nullopt;
    return absolutePath.mid(prefix.size());
}

const SchemaRule *ProjectConfig::ruleByPathAlone(const QString &absolutePath) const
{
    const std::optional<QString> relative = relativePath(absolutePath);
    // The matcher index advances only past glob rules, which keeps it aligned with m_globs.
    size_t glob = 0;
    for (const SchemaRule &rule : rules) {
        // A rule by root element before any matching glob could decide first, so the path alone
        // cannot answer and null is returned, even when a later glob would match.
        if (rule.byRoot())
            return nullptr;
        // A file outside the folder matches no glob, but the loop still runs, so a rule by root
        // element that comes later still returns null.
        if (relative && m_globs[glob].matches(*relative))
            return &rule;
        ++glob;
    }
    return nullptr;
}

const SchemaRule *ProjectConfig::ruleFor(const QString &absolutePath, const QByteArray &rootNamespace,
                                         const QByteArray &rootName) const
{
    const std::optional<QString> relative = relativePath(absolutePath);
    size_t glob = 0;
    for (const SchemaRule &rule : rules) {
        if (rule.byRoot()) {
            // An empty rootName, meaning the root is unknown, matches no rule by root element. The
            // namespace is compared only when the rule names one, and an empty rule name accepts
            // any local name.
            if (!rootName.isEmpty() && (!rule.hasNamespace || rule.rootNamespace == rootNamespace)
                && (rule.rootName.isEmpty() || rule.rootName == rootName))
                return &rule;
            continue;
        }
        if (relative && m_globs[glob].matches(*relative))
            return &rule;
        ++glob;
    }
    return nullptr;
}

ConfigFinder::ConfigFinder(QString named) : m_named(std::move(named)) {}

bool ConfigFinder::loadNamed(QString &error)
{
    // Without a named file there is nothing to load, and this counts as success.
    if (m_named.isEmpty())
        return true;
    std::optional<ProjectConfig> config = ProjectConfig::load(m_named, error);
    if (!config)
        return false;
    // Stored as a shared const object, so every caller of forFolder gets the same configuration
    // without copying it.
    m_namedConfig.config = std::make_shared<const ProjectConfig>(std::move(*config));
    return true;
}

ConfigFinder::Found ConfigFinder::lookUp(const QString &folder)
{
    // Upwards until a folder whose answer is known or that holds a
    // configuration; every folder passed gets the same answer. A loop: a
    // listed path may have any number of steps.
    QStringList passed;
    Found found;
    for (QString at = folder;;) {
        // A cached answer ends the climb, so the folders above it are not looked at again.
        if (const auto it = m_byFolder.constFind(at); it != m_byFolder.constEnd()) {
            found = *it;
            break;
        }
        passed.append(at);
        const QString candidate =
            (at == QLatin1String("/") ? at : at + QLatin1Char('/')) + QLatin1String(ProjectConfig::kFileName);
        // A configuration file that exists ends the climb even when it fails to load. Its error is
        // then what every folder passed on the way gets.
        if (fileSystem().status(FilePath::fromText(candidate)).exists()) {
            QString error;
            if (std::optional<ProjectConfig> config = ProjectConfig::load(candidate, error))
                found.config = std::make_shared<const ProjectConfig>(std::move(*config));
            else
                found.error = error;
            break;
        }
        // The climb stops at "/" or at a path without a leading slash, which the slash-cutting
        // below could never bring to "/".
        if (at == QLatin1String("/") || !at.startsWith(QLatin1Char('/')))
            break;
        const qsizetype slash = at.lastIndexOf(QLatin1Char('/'));
        // "/a" gives a slash at index 0 and becomes "/"; "/a/b" becomes "/a".
        at = slash <= 0 ? QStringLiteral("/") : at.left(slash);
    }
    // Every folder passed, including the one holding the configuration, caches the same answer,
    // whether that is a configuration, an error or nothing.
    for (const QString &f : std::as_const(passed))
        m_byFolder.insert(f, found);
    return found;
}

std::shared_ptr<const ProjectConfig> ConfigFinder::forFolder(const QString &absoluteFolder, QString &error)
{
    // With a named configuration, the lock, the cache and `error` are all left untouched.
    if (!m_named.isEmpty())
        return m_namedConfig.config;
    std::lock_guard lock(m_mutex);
    // The cleaned form of the folder is the cache key.
    const QString folder = FilePath::fromText(absoluteFolder).cleaned().text();
    const Found found = lookUp(folder);
    error = found.error;
    return found.config;
}

std::shared_ptr<const ProjectConfig> ConfigFinder::forFile(const QString &absolutePath, QString &error)
{
    // A file's folder is everything before its last slash: "/a/b.xml" gives "/a", and "/b.xml"
    // gives "/".
    const qsizetype slash = absolutePath.lastIndexOf(QLatin1Char('/'));
    return forFolder(slash <= 0 ? QStringLiteral("/") : absolutePath.left(slash), error);
}

} // namespace vardenix
