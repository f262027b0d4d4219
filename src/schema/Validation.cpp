#include "schema/Validation.h"

#include "archive/ArchiveListing.h"
#include "archive/ArchiveParts.h"
#include "check/DocumentCheck.h"
#include "check/DocumentHints.h"
#include "paths/FileSystem.h"
#include "paths/NativePath.h"
#include "paths/WorkTree.h"
#include "schema/BookCheck.h"
#include "schema/Catalogs.h"
#include "schema/DocumentValidation.h"
#include "schema/LibxmlErrors.h"
#include "schema/ProjectConfig.h"
#include "schema/RecordPlaces.h"
#include "schema/ResourceGate.h"
#include "schema/SchemaCache.h"

#include <QSet>

#include <algorithm>
#include <cerrno>
#include <utility>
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
    bool trusted = false;  // named on the command line: the runner's own choice, whose
                           // includes and imports are read wherever they lie
    QString resolvedFile;  // a forced schema's file, links resolved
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

// The working folder, read once: a relative path is below it.
const FilePath &workingFolderPath()
{
    static const FilePath folder = FilePath::workingFolder();
    return folder;
}

const QString &workingFolder()
{
    static const QString folder = workingFolderPath().text();
    return folder;
}

QString absoluteOf(const QString &path)
{
    return FilePath::fromText(path).absolute(workingFolderPath()).text();
}

QString folderOf(const QString &absolutePath)
{
    const qsizetype slash = absolutePath.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : absolutePath.left(slash);
}

// The rules for a schema named on the command line: any local regular file
// (never the network, never a device).
ReadingRules readAnywhere(const ReadingRules &rules)
{
    ReadingRules anywhere = rules;
    anywhere.roots = {QStringLiteral("/")};
    return anywhere;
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
    choice.resolvedFile = resolvedPath(file);
    const FileStatus status = fileSystem().status(FilePath::fromText(file));
    if (!status.exists())
        return problemChoice(shownAs, QStringLiteral("The schema %1 is not there").arg(shownAs), ENOENT);
    if (status.kind != FileKind::File)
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
    QStringList runRoots;                                         // the run's folders, resolved
    QHash<QString, std::shared_ptr<CatalogSet>> projectCatalogs; // by configuration file
    WorkTrees repositories;                                       // folder -> its repository's top
    QHash<QString, bool> pathRules;                               // "FILE:LINE: files = PATTERN" -> used
    QList<QPair<QString, bool>> ruleNews;                         // changes to pathRules not taken yet
    QHash<QString, QStringList> folderRoots;                      // folder -> where its documents' hints may read
    QHash<QString, SchemaChoice> ruleSchemas;                     // a rule's schema file -> what it is
    QHash<QString, QString> configPlaces;                         // a rule's schema or a catalog -> where it leads
    QHash<QString, QList<CatalogSet::NamedCatalog>> catalogLinks; // a project's catalog -> the catalogs it names

    // Where the hints of a folder's documents may read: the folder, its
    // repository and its project's folder, resolved once per folder.
    QStringList rootsOf(const QString &folder, const ProjectConfig *config)
    {
        std::lock_guard lock(mutex);
        const QString key = config ? folder + QLatin1Char('\n') + config->file : folder;
        if (const auto it = folderRoots.constFind(key); it != folderRoots.constEnd())
            return *it;
        QStringList roots;
        const QString real = resolvedPath(folder);
        roots.append(real.isEmpty() ? folder : real);
        if (const FilePath repository = repositories.topOf(FilePath::fromText(folder)); !repository.isEmpty())
            roots.append(resolvedPath(repository.text()));
        if (config)
            roots.append(resolvedPath(config->folder));
        folderRoots.insert(key, roots);
        return roots;
    }

    // Whether a file a project's configuration names lies inside `rules`:
    // where it leads is found once (nothing is opened), the answer for
    // each document. Called with the mutex held.
    bool configFileLetInLocked(const QString &file, const ReadingRules &rules)
    {
        auto it = configPlaces.constFind(file);
        if (it == configPlaces.constEnd())
            it = configPlaces.insert(file, placeOf(file));
        return !it->isEmpty() && letIn(*it, rules);
    }

    // A project's rule names a schema in a file anybody with a pull request
    // can change: the schema is read only where a document's hint could be,
    // and is not even looked at (for its kind) anywhere else.
    SchemaChoice ruleSchema(const QString &file, const ReadingRules &rules)
    {
        SchemaChoice choice;
        {
            std::lock_guard lock(mutex);
            if (!configFileLetInLocked(file, rules))
                return problemChoice(file, outsideWords(file), EACCES);
            if (const auto it = ruleSchemas.constFind(file); it != ruleSchemas.constEnd()) {
                choice = *it;
            } else {
                choice = namedSchema(file, file);
                ruleSchemas.insert(file, choice);
            }
        }
        if (choice.problem.isEmpty() && !letIn(choice.resolvedFile, rules))
            return problemChoice(file, whyNotReadable(file, file, rules, false), EACCES);
        return choice;
    }

    // The catalogs a document asks: its project's own (the project's
    // folder, its repository, the checked folders, the system's XML and
    // catalog folders), then the system's. A project's catalog outside
    // those is not read, and says so in `refused`.
    std::shared_ptr<CatalogSet> catalogsFor(const ProjectConfig *config, const ReadingRules &rules, QString &refused)
    {
        if (!config || config->catalogs.isEmpty())
            return systemCatalogs;
        ReadingRules catalogRules = rules;
        catalogRules.roots += systemCatalogFolders();
        std::lock_guard lock(mutex);
        for (const QString &catalog : config->catalogs) {
            if (!configFileLetInLocked(catalog, catalogRules)) {
                refused = QStringLiteral("%1: %2").arg(config->file, outsideWords(QStringLiteral("the catalog ") + catalog));
                return systemCatalogs;
            }
        }
        // The catalogs they name in turn, which libxml2 reads itself,
        // through every step.
        QStringList pending = config->catalogs;
        QSet<QString> seen;
        while (!pending.isEmpty()) {
            const QString catalog = pending.takeFirst();
            const QString place = configPlaces.value(catalog);
            if (seen.contains(place))
                continue;
            seen.insert(place);
            auto it = catalogLinks.constFind(place);
            if (it == catalogLinks.constEnd())
                it = catalogLinks.insert(place, CatalogSet::catalogsNamedBy(place));
            for (const CatalogSet::NamedCatalog &next : *it) {
                if (next.file.isEmpty()) {
                    refused = QStringLiteral("%1: the catalog %2, which the catalog %3 names, is not a local file; "
                                             "catalogs are never fetched")
                                  .arg(config->file, next.named, catalog);
                    return systemCatalogs;
                }
                if (!configFileLetInLocked(next.file, catalogRules)) {
                    refused = QStringLiteral("%1: %2")
                                  .arg(config->file, outsideWords(QStringLiteral("the catalog %1, which the catalog %2 names,")
                                                                      .arg(next.file, catalog)));
                    return systemCatalogs;
                }
                pending.append(next.file);
            }
        }
        std::shared_ptr<CatalogSet> &set = projectCatalogs[config->file];
        if (!set)
            set = std::make_shared<CatalogSet>(config->catalogs, systemCatalogs);
        return set;
    }

    // A rule met, and whether a file used it; what is new goes to ruleNews.
    void noteRuleLocked(const QString &key, bool used)
    {
        const auto it = pathRules.find(key);
        if (it == pathRules.end()) {
            pathRules.insert(key, used);
            ruleNews.append({key, used});
        } else if (used && !it.value()) {
            it.value() = true;
            ruleNews.append({key, true});
        }
    }

    void notePathRules(const ProjectConfig &config, const SchemaRule *used)
    {
        std::lock_guard lock(mutex);
        for (const SchemaRule &rule : config.rules) {
            if (rule.byRoot())
                continue;
            const QString key = QStringLiteral("%1:%2: files = \"%3\"").arg(config.file).arg(rule.line).arg(rule.files);
            noteRuleLocked(key, &rule == used);
        }
    }

    SchemaChoice choose(const QString &absolute, const DocumentHints &hints, const ProjectConfig *config,
                        bool honourHints, const CatalogSet &catalogs, const ReadingRules &rules);
    SchemaChoice fromHints(const QString &absolute, const DocumentHints &hints, const CatalogSet &catalogs,
                           const ReadingRules &rules);
    // A location a document names (a hint's href or schema location).
    std::optional<QString> locate(const QByteArray &location, const QString &absolute, const CatalogSet &catalogs,
                                  const ReadingRules &rules, SchemaChoice &problem);

    // What applies to one document before it is read.
    struct Setting
    {
        QString absolute;
        std::shared_ptr<const ProjectConfig> config;
        QString configError;
        bool honourHints = false;
        bool asked = false; // anything asks for this document to be validated
        bool xinclude = false; // it is checked as assembled with its XIncludes
        // Its DOCTYPE's DTD is read for it rather than lent: the document
        // uses a namespace only that DTD declares, by default.
        bool dtdDeclaresNamespaces = false;
        std::shared_ptr<CatalogSet> catalogs;
        ReadingRules rules;
    };
    // `configFrom`: the file whose folder's configuration applies, when it
    // is not `name` (an archive, for its parts).
    Setting settingFor(const QString &name, bool standardInput, const QString &configFrom = {});
    // The schema, when it is known before the document is read: --schema,
    // or a project's rule by glob that no rule by root element precedes.
    std::optional<SchemaChoice> choiceBeforeParse(const Setting &setting);
    std::shared_ptr<const CompiledSchema> compiled(const SchemaChoice &choice, ReadingRules &rules);
    CheckResult validate(CheckResult result, const DocumentSource &source, const DocumentHints &hints,
                         Setting &setting, const std::atomic<bool> *stop);
    CheckResult finish(CheckResult result, const SchemaChoice &choice, ValidityOutcome outcome,
                       const DocumentSource &source, const QString &compileProblem = {});
    // A part of an archive, inflated into memory.
    CheckResult checkArchivePart(const QString &path, const ArchivePart &part, const std::atomic<bool> *stop);
    // An archive named itself: what is wrong with it as an archive.
    CheckResult checkArchive(const QString &path, PathOrigin origin);
    // A master file with its XIncludes, checked and validated as one book.
    CheckResult checkBook(CheckResult result, const QString &path, const DocumentHints &hints, Setting &setting,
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
        if (const QString outside = answer.outside(rules); !outside.isEmpty()) {
            problem = problemChoice(shown, outside, EACCES);
            return std::nullopt;
        }
        if (!answer.unreadable.isEmpty()) {
            problem = problemChoice(shown, answer.unreadable, ENOENT);
            return std::nullopt;
        }
        return answer.real;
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
    // "<!DOCTYPE html>" (every XHTML5 page) names no DTD and declares
    // nothing: there is nothing to validate against.
    if (hints.hasDoctype && hints.publicId.isEmpty() && hints.systemId.isEmpty() && !hints.hasInternalSubset)
        return choice;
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
            if (const QString outside = answer.outside(rules); !outside.isEmpty())
                return problemChoice(shown, outside, EACCES);
            if (!answer.unreadable.isEmpty())
                return problemChoice(shown, answer.unreadable, ENOENT);
            choice.file = answer.real;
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
    QByteArray untold; // an href whose kind of schema cannot be told
    for (const DocumentHints::Model &model : hints.models) {
        const QString href = QString::fromUtf8(model.href);
        const QString suffix = QString::fromUtf8(FilePath(model.href).suffix()).toLower();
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
        if (!kind && !model.href.isEmpty() && model.schemaTypeNamespace != kSchematronNamespace && untold.isEmpty())
            untold = model.href;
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
    if (!untold.isEmpty()) {
        const QString href = QString::fromUtf8(untold);
        return problemChoice(href,
                             QStringLiteral("The <?xml-model?> names %1 without saying what kind of schema it is; give "
                                            "it schematypens (RELAX NG's or XML Schema's namespace) or a name ending "
                                            "in .rng or .xsd")
                                 .arg(href),
                             ENOTSUP);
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
            return ruleSchema(rule->schema, rules);
    }
    if (honourHints)
        return fromHints(absolute, hints, catalogs, rules);
    return {};
}

Validation::Validation(ValidationOptions options) : d(std::make_unique<Private>())
{
    d->options = std::move(options);
    d->finder = std::make_unique<ConfigFinder>(d->options.config.isEmpty() ? QString() : absoluteOf(d->options.config));
    for (const QString &root : std::as_const(d->options.roots))
        addRoot(root);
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
        d->named.trusted = true;
        if (!d->named.problem.isEmpty())
            return d->named.problem;
    }
    return {};
}

ValidationOptions Validation::optionsSoFar() const
{
    std::lock_guard lock(d->mutex);
    ValidationOptions options = d->options;
    for (const QString &root : std::as_const(d->runRoots)) {
        if (!options.roots.contains(root))
            options.roots.append(root);
    }
    return options;
}

bool Validation::asked() const
{
    return d->options.hints || !d->options.schema.isEmpty() || d->options.useConfig;
}

void Validation::addRoot(const QString &folder)
{
    const QString real = resolvedPath(folder);
    const QString root = real.isEmpty() ? absoluteOf(folder) : real;
    std::lock_guard lock(d->mutex);
    if (!d->runRoots.contains(root))
        d->runRoots.append(root);
}

std::shared_ptr<const ProjectConfig> Validation::configForFolder(const QString &folder, QString &error)
{
    if (!d->options.useConfig)
        return nullptr;
    return d->finder->forFolder(absoluteOf(folder), error);
}

QList<QPair<QString, bool>> Validation::takeRuleNews()
{
    std::lock_guard lock(d->mutex);
    return std::exchange(d->ruleNews, {});
}

void Validation::addRuleNews(const QList<QPair<QString, bool>> &news)
{
    std::lock_guard lock(d->mutex);
    for (const auto &[key, used] : news)
        d->noteRuleLocked(key, used);
    d->ruleNews.clear();
}

int Validation::timeoutFor(const QString &path)
{
    if (!d->options.useConfig || path == QLatin1String("-"))
        return 0;
    // A part of an archive has the archive's project, as its settings do:
    // "book.epub!/OEBPS" is no folder to look for a configuration in.
    QString anchor = path;
    for (qsizetype mark = path.indexOf(QLatin1String("!/")); mark > 0; mark = path.indexOf(QLatin1String("!/"), mark + 2)) {
        if (isArchiveName(QStringView(path).left(mark))) {
            anchor = path.left(mark);
            break;
        }
    }
    QString error;
    const std::shared_ptr<const ProjectConfig> config = d->finder->forFile(absoluteOf(anchor), error);
    return config ? config->timeoutSeconds : 0;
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

Validation::Private::Setting Validation::Private::settingFor(const QString &name, bool standardInput,
                                                            const QString &configFrom)
{
    Setting setting;
    setting.absolute = absoluteOf(standardInput ? QStringLiteral("-") : name);
    const QString anchor = configFrom.isEmpty() ? setting.absolute : absoluteOf(configFrom);
    if (options.useConfig && !standardInput)
        setting.config = finder->forFile(anchor, setting.configError);
    else if (options.useConfig && !options.config.isEmpty())
        setting.config = finder->forFolder(workingFolder(), setting.configError);
    setting.honourHints = options.hints || (setting.config && setting.config->hints.value_or(false));
    setting.asked = !setting.configError.isEmpty() || setting.honourHints || named.found
                    || (setting.config && !setting.config->rules.isEmpty());
    setting.xinclude = setting.configError.isEmpty()
                       && (options.xinclude || (setting.config && setting.config->xinclude.value_or(false)));
    if (!setting.asked && !setting.xinclude)
        return setting;
    setting.rules.roots = rootsOf(folderOf(anchor), setting.config.get());
    {
        std::lock_guard lock(mutex);
        setting.rules.roots += runRoots;
    }
    // A catalog the project may not name makes its configuration unusable,
    // as a wrong value in it does.
    QString refused;
    setting.catalogs = catalogsFor(setting.config.get(), setting.rules, refused);
    setting.rules.catalogs = setting.catalogs.get();
    if (setting.configError.isEmpty() && !refused.isEmpty()) {
        setting.configError = refused;
        setting.asked = true;
        setting.xinclude = false;
    }
    return setting;
}

std::optional<SchemaChoice> Validation::Private::choiceBeforeParse(const Setting &setting)
{
    if (!setting.asked || !setting.configError.isEmpty())
        return std::nullopt;
    if (named.found)
        return named;
    if (!setting.config)
        return std::nullopt;
    const SchemaRule *rule = setting.config->ruleByPathAlone(setting.absolute);
    if (!rule)
        return std::nullopt;
    notePathRules(*setting.config, rule);
    return ruleSchema(rule->schema, setting.rules);
}

std::shared_ptr<const CompiledSchema> Validation::Private::compiled(const SchemaChoice &choice, ReadingRules &rules)
{
    if (choice.forced)
        rules.files.append(choice.resolvedFile);
    // A DTD is parsed by each thread that uses it, not compiled once for
    // all: whether it can be used is that parse's answer.
    if (choice.kind == SchemaKind::Dtd) {
        auto schema = std::make_shared<CompiledSchema>();
        if (!choice.file.isEmpty())
            SchemaCache::threadDtd(choice.file, choice.trusted ? readAnywhere(rules) : rules, schema->problem);
        return schema;
    }
    return cache.get(choice.kind, choice.file, choice.kind == SchemaKind::Xsd ? choice.imports : SchemaImports(),
                     choice.trusted ? readAnywhere(rules) : rules);
}

CheckResult Validation::Private::validate(CheckResult result, const DocumentSource &source,
                                          const DocumentHints &hints, Setting &setting, const std::atomic<bool> *stop)
{
    if (!setting.configError.isEmpty()) {
        result.verdict = Verdict::SchemaProblem;
        result.errors = {problemRecord(source.name, setting.configError, EINVAL)};
        return result;
    }
    if (!setting.asked)
        return result;
    const SchemaChoice choice =
        choose(setting.absolute, hints, setting.config.get(), setting.honourHints, *setting.catalogs, setting.rules);
    if (!choice.found || !choice.problem.isEmpty())
        return finish(std::move(result), choice, {}, source);
    const std::shared_ptr<const CompiledSchema> schema = compiled(choice, setting.rules);
    if (!schema->problem.isEmpty())
        return finish(std::move(result), choice, {}, source, schema->problem);
    // A schema named on the command line reads what it refers to anywhere;
    // the document itself (its DOCTYPE's DTD, its external entities) only
    // what its own rules let in: a document's entity must not bring in a
    // file because the runner named the schema.
    const ReadingRules &rules = setting.rules;
    const ReadingRules &schemaRules = choice.trusted ? readAnywhere(setting.rules) : setting.rules;

    ValidityOutcome outcome;
    errorLostOnThread() = false;
    switch (choice.kind) {
    case SchemaKind::Dtd:
        outcome = validateWithDtd(source, DtdChoice{choice.file, choice.forced, &schemaRules, setting.dtdDeclaresNamespaces},
                                  rules, stop);
        break;
    case SchemaKind::Xsd:
        outcome = validateWithXsd(source, *schema, rules, stop);
        break;
    case SchemaKind::RelaxNg:
        outcome = validateWithRelaxNg(source, *schema, rules, stop);
        break;
    }
    if (errorLostOnThread() && outcome.failure.isEmpty())
        outcome.failure = QStringLiteral("Vardenix ran out of memory while it validated this file; its verdict is not known");
    return finish(std::move(result), choice, outcome, source);
}

namespace {

// Places each record in its own file: the document's, or that of the
// external entity whose text it is about, which names the document it was
// read for.
void placeRecordsInTheirFiles(const DocumentSource &source, QList<ParseErrorRecord> &records,
                              const QList<QByteArray> &anchors)
{
    QStringList files;
    for (const ParseErrorRecord &record : std::as_const(records)) {
        if (record.url != source.name && !files.contains(record.url))
            files.append(record.url);
    }
    if (files.isEmpty()) {
        placeRecords(source, records, anchors);
        return;
    }
    files.prepend(source.name);
    for (const QString &file : std::as_const(files)) {
        QList<ParseErrorRecord> own;
        QList<QByteArray> ownAnchors;
        QList<qsizetype> at;
        for (qsizetype i = 0; i < records.size(); ++i) {
            if (records.at(i).url == file) {
                own.append(records.at(i));
                ownAnchors.append(i < anchors.size() ? anchors.at(i) : QByteArray());
                at.append(i);
            }
        }
        placeRecords(file == source.name ? source : DocumentSource{file, -1}, own, ownAnchors);
        for (qsizetype k = 0; k < at.size(); ++k) {
            records[at.at(k)] = own.at(k);
            if (file != source.name)
                records[at.at(k)].includedFrom = QStringLiteral("read as an external entity of %1").arg(source.name);
        }
    }
}

// libxml2 checks references to IDs last, walking a table whose order
// changes from run to run: those records are put in document order among
// themselves, so that a file's records are the same in every run.
void referencesInDocumentOrder(QList<ParseErrorRecord> &records)
{
    QList<qsizetype> at;
    QList<ParseErrorRecord> references;
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (records.at(i).errorCode == XML_DTD_UNKNOWN_ID) {
            at.append(i);
            references.append(records.at(i));
        }
    }
    std::sort(references.begin(), references.end(), [](const ParseErrorRecord &a, const ParseErrorRecord &b) {
        return std::tie(a.url, a.line, a.linepos, a.reason) < std::tie(b.url, b.line, b.linepos, b.reason);
    });
    for (qsizetype k = 0; k < at.size(); ++k)
        records[at.at(k)] = references.at(k);
}

} // namespace

CheckResult Validation::Private::finish(CheckResult result, const SchemaChoice &choice, ValidityOutcome outcome,
                                        const DocumentSource &source, const QString &compileProblem)
{
    if (!choice.found) {
        result.verdict = Verdict::NoSchema;
        return result;
    }
    result.schema = choice.shownAs;
    if (!outcome.unreadDtd.isEmpty())
        result.warning = QStringLiteral("its DOCTYPE's declarations were not all read (%1); it was validated against "
                                        "its %2 alone")
                             .arg(outcome.unreadDtd, kindName(choice.kind));
    if (!choice.problem.isEmpty() || !compileProblem.isEmpty()) {
        result.verdict = Verdict::SchemaProblem;
        result.errors = {!choice.problem.isEmpty() ? problemRecord(source.name, choice.problem, choice.problemCode)
                                                   : problemRecord(source.name, compileProblem, EINVAL)};
        return result;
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
    // An external entity that was refused leaves a gap in the document:
    // with no error elsewhere its validity cannot be told; with errors, they
    // are given, and the record says where some may come from.
    if (outcome.errors.isEmpty() && outcome.moreErrors == 0) {
        if (outcome.refusedEntities.isEmpty()) {
            result.verdict = Verdict::Valid;
            return result;
        }
        result.verdict = Verdict::SchemaProblem;
        result.errors = {problemRecord(source.name,
                                       outcome.refusedEntities.constFirst()
                                           + QStringLiteral("; without its text the document cannot be validated"),
                                       EACCES)};
        return result;
    }
    placeRecordsInTheirFiles(source, outcome.errors, outcome.anchors);
    referencesInDocumentOrder(outcome.errors);
    if (outcome.entityMalformedAt >= 0 && outcome.entityMalformedAt < outcome.errors.size()) {
        result.verdict = Verdict::Malformed;
        result.errors = {outcome.errors.at(outcome.entityMalformedAt)};
        return result;
    }
    result.verdict = Verdict::Invalid;
    result.errors = outcome.errors;
    result.moreErrors = outcome.moreErrors;
    for (const QString &refused : std::as_const(outcome.refusedEntities))
        result.errors.append(problemRecord(
            source.name, refused + QStringLiteral("; errors about the content it would bring may come from that"),
            EACCES));
    return result;
}

CheckResult Validation::Private::checkBook(CheckResult result, const QString &path, const DocumentHints &hints,
                                           Setting &setting, const std::atomic<bool> *stop)
{
    // The schema first, so that the book is assembled once, with its DTD
    // loaded where that is what it is validated against.
    SchemaChoice choice;
    std::shared_ptr<const CompiledSchema> schema;
    BookSchema bookSchema;
    const bool validating = setting.asked && setting.configError.isEmpty();
    if (validating) {
        choice = choose(setting.absolute, hints, setting.config.get(), setting.honourHints, *setting.catalogs,
                        setting.rules);
        if (choice.found && choice.problem.isEmpty()) {
            schema = compiled(choice, setting.rules);
            if (schema->problem.isEmpty()) {
                switch (choice.kind) {
                case SchemaKind::Dtd:
                    bookSchema.kind = choice.forced ? BookSchema::Kind::Dtd : BookSchema::Kind::Doctype;
                    bookSchema.dtdFile = choice.file;
                    break;
                case SchemaKind::Xsd:
                    bookSchema.kind = BookSchema::Kind::Xsd;
                    break;
                case SchemaKind::RelaxNg:
                    bookSchema.kind = BookSchema::Kind::RelaxNg;
                    break;
                }
                bookSchema.schema = schema.get();
            }
        }
    }
    errorLostOnThread() = false;
    const BookOutcome book = vardenix::checkBook(path, setting.rules, bookSchema, stop);
    const DocumentSource source{path, -1};
    if (!book.failure.isEmpty() || errorLostOnThread()) {
        result.verdict = Verdict::Malformed;
        result.errors = {problemRecord(path,
                                       book.failure.isEmpty() ? QStringLiteral("Vardenix ran out of memory while it "
                                                                               "assembled this file; its verdict is not known")
                                                              : book.failure,
                                       EIO)};
        return result;
    }
    // What keeps the book from being assembled makes it not well-formed.
    if (!book.problems.isEmpty()) {
        result.verdict = Verdict::Malformed;
        result.errors = book.problems;
        result.moreErrors = book.moreProblems;
        return result;
    }
    if (!setting.configError.isEmpty())
        return validate(std::move(result), source, hints, setting, stop);
    if (!validating)
        return result;
    if (!choice.found || !choice.problem.isEmpty())
        return finish(std::move(result), choice, {}, source);
    if (!schema->problem.isEmpty())
        return finish(std::move(result), choice, {}, source, schema->problem);
    if (!book.schemaProblem.isEmpty())
        return finish(std::move(result), choice, {}, source,
                      QStringLiteral("The %1 %2 could not be used: %3")
                          .arg(kindName(choice.kind), choice.shownAs, book.schemaProblem));
    result.schema = choice.shownAs;
    result.verdict = book.errors.isEmpty() && book.moreErrors == 0 ? Verdict::Valid : Verdict::Invalid;
    result.errors = book.errors;
    referencesInDocumentOrder(result.errors);
    result.moreErrors = book.moreErrors;
    return result;
}

// What of a part is held in memory before it is checked as a stream.
constexpr quint64 kPartHeldBytes = 16 << 20;

CheckResult Validation::Private::checkArchivePart(const QString &path, const ArchivePart &part,
                                                  const std::atomic<bool> *stop)
{
    // A part is held in memory up to 16 MB; a larger one is checked as it
    // is inflated, so that memory stays flat whatever it inflates to.
    PartBytes bytes = readArchivePart(part, options.archiveLimits, stop, kPartHeldBytes);
    if (bytes.fd < 0)
        return CheckResult::malformed(path, problemRecord(path, bytes.problem, bytes.code));
    Setting setting = settingFor(path, false, part.archive);
    // A part's hints read inside its archive first: the whole archive is
    // the part's root (besides the archive's folder, its repository and
    // its project).
    if (setting.asked) {
        if (const QString archive = resolvedPath(part.archive); !archive.isEmpty())
            setting.rules.roots.append(archive + QLatin1Char('!'));
    }
    DocumentHints hints;
    CheckResult result = checkDescriptor(bytes.fd, path, setting.asked ? &hints : nullptr);
    if (bytes.streamed) {
        bytes.finish();
        if (!bytes.problem.isEmpty())
            return CheckResult::malformed(path, problemRecord(path, bytes.problem, bytes.code));
        if (result.verdict != Verdict::Valid || !result.failure.isEmpty() || !setting.asked)
            return result;
        // Validation reads the part whole, from its start: inflated again.
        bytes = readArchivePart(part, options.archiveLimits, stop);
        if (bytes.fd < 0)
            return CheckResult::malformed(path, problemRecord(path, bytes.problem, bytes.code));
        result = validate(std::move(result), DocumentSource{path, bytes.fd}, hints, setting, stop);
        bytes.release();
        return result;
    }
    if (result.verdict == Verdict::Valid && result.failure.isEmpty() && ::lseek(bytes.fd, 0, SEEK_SET) == 0)
        result = validate(std::move(result), DocumentSource{path, bytes.fd}, hints, setting, stop);
    bytes.release();
    return result;
}

// An archive queued as itself: its parts are items of their own. Its own
// verdict is that of its problems (damage, unsafe names, limits passed,
// encryption); what it holds that is not checked, or that it holds no XML,
// is said in a warning and fails nothing.
CheckResult Validation::Private::checkArchive(const QString &path, PathOrigin origin)
{
    const ArchiveListing listing = listArchive(path, options.archiveLimits);
    CheckResult result = CheckResult::validFile(path);
    for (const QString &problem : listing.problems)
        result.errors.append(problemRecord(path, problem, EINVAL));
    QStringList notices;
    if (!listing.notice.isEmpty())
        notices.append(listing.notice);
    if (result.errors.isEmpty() && listing.parts.isEmpty())
        notices.append(QStringLiteral("it holds no XML file; nothing in it was checked"));
    result.warning = notices.join(QLatin1String("; "));
    if (result.errors.isEmpty() && origin == PathOrigin::Named) {
        result.moreErrors = listing.moreProblems;
        return result;
    }
    // A sound archive that a folder search queued as a file: its parts are
    // checked only when asked for.
    if (result.errors.isEmpty() && !listing.parts.isEmpty())
        result.errors.append(problemRecord(path,
                                           QStringLiteral("The file is an archive of %1 XML parts, which were not checked: "
                                                          "they are when the archive itself is named or queued, or "
                                                          "in a folder search with --archives (archives = true in "
                                                          ".vardenix.toml)")
                                               .arg(listing.parts.size()),
                                           EISDIR));
    result.moreErrors = listing.moreProblems;
    if (!result.errors.isEmpty())
        result.verdict = Verdict::Malformed;
    return result;
}

namespace {

// Whether the check found the document not well-formed for nothing but
// namespace prefixes it does not declare.
bool onlyUndeclaredPrefixes(const CheckResult &result)
{
    return result.verdict == Verdict::Malformed && result.failure.isEmpty() && !result.errors.isEmpty()
           && std::all_of(result.errors.cbegin(), result.errors.cend(),
                          [](const ParseErrorRecord &r) { return r.errorCode == XML_NS_ERR_UNDEFINED_NAMESPACE; });
}

} // namespace

CheckResult Validation::check(const QString &path, const std::atomic<bool> *stop, PathOrigin origin)
{
    if (path.contains(QLatin1String("!/"))) {
        if (const std::optional<ArchivePart> part = archivePartOf(path))
            return d->checkArchivePart(path, *part, stop);
    }
    if (isArchiveName(path) && fileSystem().isFile(FilePath::fromText(path)))
        return d->checkArchive(path, origin);
    Private::Setting setting = d->settingFor(path, false);
    // Where the path alone decides the schema and it is an XML Schema, the
    // schema follows the check's own parse: the document is read once.
    std::unique_ptr<XsdFollower> follower;
    std::optional<SchemaChoice> early = d->choiceBeforeParse(setting);
    if (early && early->problem.isEmpty() && early->kind == SchemaKind::Xsd && !setting.xinclude) {
        const std::shared_ptr<const CompiledSchema> schema = d->compiled(*early, setting.rules);
        if (schema->problem.isEmpty())
            follower = std::make_unique<XsdFollower>(schema, path);
    }
    // The document's hints are noted only for a document whose schema they
    // may decide: the check of one that is not validated, or is validated
    // against a DTD named from outside (which replaces its DOCTYPE), can take
    // its quickest way.
    const bool hintsDecide = setting.asked && !(early && early->problem.isEmpty() && early->kind == SchemaKind::Dtd);
    DocumentHints hints;
    CheckResult result = checkFile(path, stop, hintsDecide ? &hints : nullptr, follower.get(), origin);
    if (hints.hasDoctype && onlyUndeclaredPrefixes(result)) {
        // A DTD may declare a namespace by default (<!ATTLIST a xmlns:x
        // CDATA #FIXED "urn:x">), which only a parse that reads the DTD
        // sees: the validation's parse decides. Where it finds a prefix
        // undeclared all the same, the document is not well-formed, with
        // the first such record; where it could not decide, the check's own
        // verdict stands.
        CheckResult wellFormed = result;
        wellFormed.verdict = Verdict::Valid;
        wellFormed.errors.clear();
        wellFormed.moreErrors = 0;
        // A book is assembled with its DTD read (gtk-doc's chapters declare
        // xmlns:xi so): what that finds is the verdict.
        if (setting.xinclude && mentionsXInclude(path))
            return d->checkBook(std::move(wellFormed), path, hints, setting, stop);
        setting.dtdDeclaresNamespaces = true;
        CheckResult validated = d->validate(std::move(wellFormed), DocumentSource{path, -1}, hints, setting, stop);
        if (validated.verdict == Verdict::Malformed || !validated.failure.isEmpty())
            return result;
        const auto markup = std::find_if(validated.errors.cbegin(), validated.errors.cend(), [](const ParseErrorRecord &r) {
            return r.errorCode > 0 && r.errorCode < XML_DTD_ATTRIBUTE_DEFAULT;
        });
        if (markup != validated.errors.cend()) {
            result.errors = {*markup};
            result.moreErrors = 0;
        }
        return markup != validated.errors.cend() ? result : validated;
    }
    if (result.verdict != Verdict::Valid || !result.failure.isEmpty() || result.folder)
        return result;
    if (setting.xinclude && mentionsXInclude(path))
        return d->checkBook(std::move(result), path, hints, setting, stop);
    // A DOCTYPE may declare entities, whose text the schema must see
    // expanded: such a document is read again, for the schema alone.
    if (follower && !hints.hasDoctype)
        return d->finish(std::move(result), *early, follower->takeOutcome(), DocumentSource{path, -1});
    return d->validate(std::move(result), DocumentSource{path, -1}, hints, setting, stop);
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
    if (result.verdict == Verdict::Valid && result.failure.isEmpty()) {
        Private::Setting setting = d->settingFor(name, true);
        result = d->validate(std::move(result), DocumentSource{name, fd}, hints, setting, nullptr);
    }
    ::close(fd);
    return result;
}

} // namespace vardenix
