#include "schema/Validation.h"

#include "check/DocumentCheck.h"
#include "check/DocumentHints.h"
#include "paths/NativePath.h"
#include "schema/Catalogs.h"
#include "schema/DocumentValidation.h"
#include "schema/ProjectConfig.h"
#include "schema/RecordPlaces.h"
#include "schema/ResourceGate.h"
#include "schema/SchemaCache.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardenix {

namespace {

constexpr char kXsdNamespace[] = "http://www.w3.org/2001/XMLSchema";
constexpr char kRelaxNgNamespace[] = "http://relaxng.org/ns/structure/1.0";
constexpr char kSchematronNamespace[] = "http://purl.oclc.org/dsdl/schematron";

// The schema that applies to one document, or why none can be used.
struct SchemaChoice
{
    bool found = false;
    SchemaKind kind = SchemaKind::Xsd;
    QString file;          // the schema's local file (empty: a DOCTYPE that declares everything itself)
    SchemaImports imports; // XSD: each namespace's schema
    bool forced = false;   // named by the command line or the project, not by the document
    QString shownAs;       // how the record names the schema
    QString problem;       // why it cannot be used
    int problemCode = 0;   // the system error number that says it best
};

SchemaChoice problemChoice(const QString &shownAs, const QString &problem, int code)
{
    SchemaChoice choice;
    choice.found = true;
    choice.shownAs = shownAs;
    choice.problem = problem;
    choice.problemCode = code;
    return choice;
}

QString absoluteOf(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString folderOf(const QString &absolutePath)
{
    const qsizetype slash = absolutePath.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : absolutePath.left(slash);
}

ParseErrorRecord problemRecord(const QString &path, const QString &reason, int code)
{
    ParseErrorRecord record;
    record.errorCode = systemErrorCode(code);
    record.reason = reason.endsWith(QLatin1Char('\n')) ? reason : reason + QLatin1Char('\n');
    record.url = path;
    return record;
}

// A schema file named from outside the document: its kind, or why not.
SchemaChoice namedSchema(const QString &file, const QString &shownAs)
{
    SchemaChoice choice;
    choice.found = true;
    choice.forced = true;
    choice.file = file;
    choice.shownAs = shownAs;
    struct stat info {};
    if (::stat(nativePath(file).constData(), &info) != 0)
        return problemChoice(shownAs, QStringLiteral("The schema %1 is not there").arg(shownAs), ENOENT);
    if (!S_ISREG(info.st_mode))
        return problemChoice(shownAs, QStringLiteral("The schema %1 is not a regular file").arg(shownAs), EINVAL);
    QString problem;
    const std::optional<SchemaKind> kind = schemaKindOf(file, problem);
    if (!kind)
        return problemChoice(shownAs, problem, ENOTSUP);
    choice.kind = *kind;
    if (choice.kind == SchemaKind::Xsd)
        choice.imports = {{QByteArray(), file}};
    return choice;
}

} // namespace

struct Validation::Private
{
    ValidationOptions options;
    std::unique_ptr<ConfigFinder> finder;
    std::shared_ptr<CatalogSet> systemCatalogs;
    SchemaCache cache;
    SchemaChoice named; // --schema's

    std::mutex mutex;
    QHash<QString, std::shared_ptr<CatalogSet>> projectCatalogs; // by configuration file
    QHash<QString, QString> repositories;                        // folder -> its repository's top, or ""
    QHash<QString, bool> pathRules;                               // "FILE:LINE: files = PATTERN" -> used

    std::shared_ptr<CatalogSet> catalogsFor(const ProjectConfig *config)
    {
        if (!config || config->catalogs.isEmpty())
            return systemCatalogs;
        std::lock_guard lock(mutex);
        std::shared_ptr<CatalogSet> &set = projectCatalogs[config->file];
        if (!set)
            set = std::make_shared<CatalogSet>(config->catalogs + CatalogSet::systemCatalogFiles());
        return set;
    }

    // The top of the git work tree a folder is in, or empty.
    QString repositoryOf(const QString &folder)
    {
        std::lock_guard lock(mutex);
        return repositoryLocked(folder);
    }

    QString repositoryLocked(const QString &folder)
    {
        if (const auto it = repositories.constFind(folder); it != repositories.constEnd())
            return *it;
        QString top;
        struct stat info {};
        if (::lstat(nativePath(folder + QStringLiteral("/.git")).constData(), &info) == 0)
            top = folder;
        else if (folder != QLatin1String("/"))
            top = repositoryLocked(folderOf(folder));
        repositories.insert(folder, top);
        return top;
    }

    void notePathRules(const ProjectConfig &config, const SchemaRule *used)
    {
        std::lock_guard lock(mutex);
        for (const SchemaRule &rule : config.rules) {
            if (rule.byRoot())
                continue;
            const QString key = QStringLiteral("%1:%2: files = \"%3\"").arg(config.file).arg(rule.line).arg(rule.files);
            bool &seen = pathRules[key];
            seen = seen || &rule == used;
        }
    }

    SchemaChoice choose(const QString &absolute, const DocumentHints &hints, const ProjectConfig *config,
                        bool honourHints, const CatalogSet &catalogs, const ReadingRules &rules);
    SchemaChoice fromHints(const QString &absolute, const DocumentHints &hints, const CatalogSet &catalogs,
                           const ReadingRules &rules);
    // A location a document names (a hint's href or schema location).
    std::optional<QString> locate(const QByteArray &location, const QString &absolute, const CatalogSet &catalogs,
                                  const ReadingRules &rules, SchemaChoice &problem);

    CheckResult validate(CheckResult result, const DocumentSource &source, const DocumentHints &hints,
                         const std::atomic<bool> *stop);
};

std::optional<QString> Validation::Private::locate(const QByteArray &location, const QString &absolute,
                                                   const CatalogSet &catalogs, const ReadingRules &rules,
                                                   SchemaChoice &problem)
{
    const QString shown = QString::fromUtf8(location);
    const CatalogSet::Answer answer = catalogs.resolveUri(location);
    if (!answer.problem.isEmpty()) {
        problem = problemChoice(shown, QStringLiteral("An XML catalog could not resolve %1: %2").arg(shown, answer.problem),
                                EINVAL);
        return std::nullopt;
    }
    if (!answer.file.isEmpty()) {
        const QString why = whyNotReadable(answer.file, answer.file, rules, true);
        if (!why.isEmpty()) {
            problem = problemChoice(shown, why, ENOENT);
            return std::nullopt;
        }
        return resolvedPath(answer.file);
    }
    bool network = false;
    const QString file = localFileOf(location, absolute, &network);
    if (network) {
        problem = problemChoice(
            shown, QStringLiteral("The schema %1 is not available offline; add it to an XML catalog").arg(shown),
            ENETUNREACH);
        return std::nullopt;
    }
    if (file.isEmpty()) {
        problem = problemChoice(shown, QStringLiteral("The schema location %1 names no local file").arg(shown), EINVAL);
        return std::nullopt;
    }
    const QString why = whyNotReadable(file, shown, rules, false);
    if (!why.isEmpty()) {
        problem = problemChoice(shown, why, why.contains(QLatin1String("not there")) ? ENOENT : EACCES);
        return std::nullopt;
    }
    return resolvedPath(file);
}

SchemaChoice Validation::Private::fromHints(const QString &absolute, const DocumentHints &hints,
                                            const CatalogSet &catalogs, const ReadingRules &rules)
{
    SchemaChoice choice;
    // The DOCTYPE: its DTD, or the declarations it holds itself.
    if (hints.hasDoctype) {
        choice.found = true;
        choice.kind = SchemaKind::Dtd;
        if (hints.publicId.isEmpty() && hints.systemId.isEmpty()) {
            choice.shownAs = QStringLiteral("the DOCTYPE's own declarations");
            return choice;
        }
        const QString shown = QString::fromUtf8(hints.systemId.isEmpty() ? hints.publicId : hints.systemId);
        choice.shownAs = shown;
        const CatalogSet::Answer answer = catalogs.resolve(hints.publicId, hints.systemId);
        if (!answer.problem.isEmpty())
            return problemChoice(shown, QStringLiteral("An XML catalog could not resolve %1: %2").arg(shown, answer.problem),
                                 EINVAL);
        if (!answer.file.isEmpty()) {
            const QString why = whyNotReadable(answer.file, answer.file, rules, true);
            if (!why.isEmpty())
                return problemChoice(shown, why, ENOENT);
            choice.file = resolvedPath(answer.file);
            return choice;
        }
        if (hints.systemId.isEmpty())
            return problemChoice(shown,
                                 QStringLiteral("The DOCTYPE names only the public identifier %1, which no XML "
                                                "catalog resolves")
                                     .arg(shown),
                                 ENOENT);
        SchemaChoice problem;
        const std::optional<QString> file = locate(hints.systemId, absolute, catalogs, rules, problem);
        if (!file)
            return problem;
        choice.file = *file;
        return choice;
    }

    // xsi:schemaLocation pairs each namespace with its schema.
    if (hints.schemaLocation || hints.noNamespaceSchemaLocation) {
        choice.found = true;
        choice.kind = SchemaKind::Xsd;
        if (hints.schemaLocation) {
            const QList<QByteArray> tokens = hints.schemaLocation->simplified().split(' ');
            const qsizetype count = hints.schemaLocation->simplified().isEmpty() ? 0 : tokens.size();
            if (count % 2 != 0 || count == 0)
                return problemChoice(QStringLiteral("xsi:schemaLocation"),
                                     QStringLiteral("xsi:schemaLocation holds %1 token(s); it must pair each namespace "
                                                    "name with a schema location")
                                         .arg(count),
                                     EINVAL);
            for (qsizetype i = 0; i + 1 < count; i += 2) {
                SchemaChoice problem;
                const std::optional<QString> file = locate(tokens.at(i + 1), absolute, catalogs, rules, problem);
                if (!file)
                    return problem;
                choice.imports.append({tokens.at(i), *file});
            }
        }
        if (hints.noNamespaceSchemaLocation) {
            SchemaChoice problem;
            const std::optional<QString> file =
                locate(hints.noNamespaceSchemaLocation->trimmed(), absolute, catalogs, rules, problem);
            if (!file)
                return problem;
            choice.imports.append({QByteArray(), *file});
        }
        choice.file = choice.imports.constFirst().second;
        choice.shownAs = choice.file;
        return choice;
    }

    // <?xml-model?>: the first RELAX NG or XML Schema it names.
    bool schematron = false;
    for (const DocumentHints::Model &model : hints.models) {
        const QString href = QString::fromUtf8(model.href);
        const QString suffix = QFileInfo(href).suffix().toLower();
        std::optional<SchemaKind> kind;
        if (model.schemaTypeNamespace == kRelaxNgNamespace)
            kind = SchemaKind::RelaxNg;
        else if (model.schemaTypeNamespace == kXsdNamespace)
            kind = SchemaKind::Xsd;
        else if (model.schemaTypeNamespace == kSchematronNamespace)
            schematron = true;
        else if (model.schemaTypeNamespace.isEmpty() && suffix == QLatin1String("rng"))
            kind = SchemaKind::RelaxNg;
        else if (model.schemaTypeNamespace.isEmpty() && suffix == QLatin1String("xsd"))
            kind = SchemaKind::Xsd;
        if (suffix == QLatin1String("rnc") || model.type == "application/relax-ng-compact-syntax")
            return problemChoice(href,
                                 QStringLiteral("The schema %1 is RELAX NG in its compact syntax, which is not "
                                                "supported; use its XML syntax (.rng, made by trang)")
                                     .arg(href),
                                 ENOTSUP);
        if (!kind || model.href.isEmpty())
            continue;
        SchemaChoice problem;
        const std::optional<QString> file = locate(model.href, absolute, catalogs, rules, problem);
        if (!file)
            return problem;
        choice.found = true;
        choice.kind = *kind;
        choice.file = *file;
        choice.shownAs = *file;
        if (choice.kind == SchemaKind::Xsd)
            choice.imports = {{QByteArray(), *file}};
        return choice;
    }
    if (schematron)
        return problemChoice(QStringLiteral("xml-model"),
                             QStringLiteral("The document names only a Schematron schema, which is not supported"),
                             ENOTSUP);
    return choice;
}

SchemaChoice Validation::Private::choose(const QString &absolute, const DocumentHints &hints,
                                         const ProjectConfig *config, bool honourHints, const CatalogSet &catalogs,
                                         const ReadingRules &rules)
{
    if (named.found)
        return named;
    if (config) {
        const SchemaRule *rule = config->ruleFor(absolute, hints.rootNamespace, hints.rootName);
        notePathRules(*config, rule);
        if (rule)
            return namedSchema(rule->schema, rule->schema);
    }
    if (honourHints)
        return fromHints(absolute, hints, catalogs, rules);
    return {};
}

Validation::Validation(ValidationOptions options) : d(std::make_unique<Private>())
{
    d->options = std::move(options);
    d->finder = std::make_unique<ConfigFinder>(d->options.config.isEmpty() ? QString() : absoluteOf(d->options.config));
    for (QString &root : d->options.roots) {
        const QString real = resolvedPath(root);
        root = real.isEmpty() ? absoluteOf(root) : real;
    }
    ReadingScope::installLoader();
    d->systemCatalogs = std::make_shared<CatalogSet>(CatalogSet::systemCatalogFiles());
}

Validation::~Validation() = default;

QString Validation::prepare()
{
    QString error;
    if (!d->options.config.isEmpty() && !d->finder->loadNamed(error))
        return error;
    if (!d->options.schema.isEmpty()) {
        d->named = namedSchema(absoluteOf(d->options.schema), d->options.schema);
        if (!d->named.problem.isEmpty())
            return d->named.problem;
    }
    return {};
}

bool Validation::asked() const
{
    return d->options.hints || !d->options.schema.isEmpty() || d->options.useConfig;
}

std::shared_ptr<const ProjectConfig> Validation::configForFolder(const QString &folder, QString &error)
{
    if (!d->options.useConfig)
        return nullptr;
    return d->finder->forFolder(absoluteOf(folder), error);
}

QStringList Validation::unusedRules() const
{
    std::lock_guard lock(d->mutex);
    QStringList unused;
    for (auto it = d->pathRules.constBegin(); it != d->pathRules.constEnd(); ++it) {
        if (!it.value())
            unused.append(it.key());
    }
    unused.sort();
    return unused;
}

CheckResult Validation::Private::validate(CheckResult result, const DocumentSource &source,
                                          const DocumentHints &hints, const std::atomic<bool> *stop)
{
    const QString absolute = absoluteOf(source.fd >= 0 ? QStringLiteral("-") : source.name);
    QString configError;
    std::shared_ptr<const ProjectConfig> config;
    if (options.useConfig && source.fd < 0)
        config = finder->forFile(absolute, configError);
    else if (options.useConfig && !options.config.isEmpty())
        config = finder->forFolder(QDir::currentPath(), configError);
    if (!configError.isEmpty()) {
        result.verdict = Verdict::SchemaProblem;
        result.errors = {problemRecord(source.name, configError, EINVAL)};
        return result;
    }
    const bool honourHints = options.hints || (config && config->hints.value_or(false));
    const bool asked = honourHints || named.found || (config && !config->rules.isEmpty());
    if (!asked)
        return result;

    ReadingRules rules;
    const std::shared_ptr<CatalogSet> catalogs = catalogsFor(config.get());
    rules.catalogs = catalogs.get();
    rules.roots = options.roots;
    const QString folder = folderOf(absolute);
    rules.roots.append(resolvedPath(folder).isEmpty() ? folder : resolvedPath(folder));
    if (const QString repository = repositoryOf(folder); !repository.isEmpty())
        rules.roots.append(resolvedPath(repository));
    if (config)
        rules.roots.append(resolvedPath(config->folder));

    const SchemaChoice choice = choose(absolute, hints, config.get(), honourHints, *catalogs, rules);
    if (!choice.found) {
        result.verdict = Verdict::NoSchema;
        return result;
    }
    result.schema = choice.shownAs;
    if (!choice.problem.isEmpty()) {
        result.verdict = Verdict::SchemaProblem;
        result.errors = {problemRecord(source.name, choice.problem, choice.problemCode)};
        return result;
    }
    if (choice.forced)
        rules.files.append(resolvedPath(choice.file));

    ValidityOutcome outcome;
    if (choice.kind == SchemaKind::Dtd) {
        if (!choice.file.isEmpty()) {
            const std::shared_ptr<const CompiledSchema> compiled = cache.get(SchemaKind::Dtd, choice.file, {}, rules);
            if (!compiled->problem.isEmpty()) {
                result.verdict = Verdict::SchemaProblem;
                result.errors = {problemRecord(source.name, compiled->problem, EINVAL)};
                return result;
            }
        }
        outcome = validateWithDtd(source, DtdChoice{choice.file, choice.forced}, rules, stop);
    } else {
        const std::shared_ptr<const CompiledSchema> compiled = cache.get(choice.kind, choice.file, choice.imports, rules);
        if (!compiled->problem.isEmpty()) {
            result.verdict = Verdict::SchemaProblem;
            result.errors = {problemRecord(source.name, compiled->problem, EINVAL)};
            return result;
        }
        outcome = choice.kind == SchemaKind::Xsd ? validateWithXsd(source, *compiled, rules, stop)
                                                 : validateWithRelaxNg(source, *compiled, rules, stop);
    }

    if (outcome.stopped) {
        result.verdict = Verdict::Malformed;
        result.errors = {problemRecord(source.name, QStringLiteral("The check was stopped before the end of the file.\r\n"),
                                       ECANCELED)};
        return result;
    }
    if (!outcome.failure.isEmpty()) {
        result.verdict = Verdict::Malformed;
        result.errors = {problemRecord(source.name, outcome.failure, EIO)};
        return result;
    }
    if (!outcome.problem.isEmpty()) {
        result.verdict = Verdict::SchemaProblem;
        result.errors = {problemRecord(
            source.name, QStringLiteral("The %1 %2 could not be used: %3").arg(kindName(choice.kind), choice.shownAs, outcome.problem),
            EINVAL)};
        return result;
    }
    if (outcome.errors.isEmpty() && outcome.moreErrors == 0) {
        result.verdict = Verdict::Valid;
        return result;
    }
    placeRecords(source, outcome.errors, outcome.anchors);
    result.verdict = Verdict::Invalid;
    result.errors = outcome.errors;
    result.moreErrors = outcome.moreErrors;
    for (const QString &entity : std::as_const(outcome.unreadEntities)) {
        result.errors.append(problemRecord(source.name,
                                           QStringLiteral("The external entity %1 was not read (external entities "
                                                          "never are); errors about the content it would bring may "
                                                          "come from that")
                                               .arg(entity),
                                           EACCES));
        break;
    }
    return result;
}

CheckResult Validation::check(const QString &path, const std::atomic<bool> *stop)
{
    DocumentHints hints;
    CheckResult result = checkFile(path, stop, &hints);
    if (result.verdict != Verdict::Valid || !result.failure.isEmpty() || result.folder)
        return result;
    return d->validate(std::move(result), DocumentSource{path, -1}, hints, stop);
}

CheckResult Validation::checkStandardInput(const QString &name)
{
    // The document is read twice (once for each check): it is kept in memory.
    const int fd = ::memfd_create("vardenix-stdin", MFD_CLOEXEC);
    if (fd < 0)
        return vardenix::checkStandardInput(name);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(fd, buffer + done, static_cast<size_t>(n - done));
            if (w <= 0) {
                ::close(fd);
                return vardenix::checkStandardInput(name);
            }
            done += w;
        }
    }
    ::lseek(fd, 0, SEEK_SET);
    DocumentHints hints;
    CheckResult result = checkDescriptor(fd, name, &hints);
    if (result.verdict == Verdict::Valid && result.failure.isEmpty())
        result = d->validate(std::move(result), DocumentSource{name, fd}, hints, nullptr);
    ::close(fd);
    return result;
}

} // namespace vardenix
