/*
 * Turns --exclude globs into anchored regular expressions, once, in the constructor; matches then
 * tries each one in order. A pattern without a slash is tested against the last name of the path,
 * and one with a slash against the whole relative path.
 */
#include "paths/PathGlob.h"

namespace vardenix {

namespace {

QString toExpression(QString glob)
{
    // Leading slashes are dropped, so "/build" is anchored at the top of the relative path.
    while (glob.startsWith(QLatin1Char('/')))
        glob.remove(0, 1);
    QString re;
    for (qsizetype i = 0; i < glob.size(); ++i) {
        const QChar c = glob.at(i);
        if (c == QLatin1Char('*') && i + 1 < glob.size() && glob.at(i + 1) == QLatin1Char('*')) {
            const bool atStart = i == 0 || glob.at(i - 1) == QLatin1Char('/');
            const bool slashAfter = i + 2 < glob.size() && glob.at(i + 2) == QLatin1Char('/');
            const bool atEnd = i + 2 == glob.size();
            if (atStart && slashAfter) {
                re += QLatin1String("(?:.*/)?"); // "**/": no folder, or any
                i += 2;
            } else if (atEnd && i > 0 && glob.at(i - 1) == QLatin1Char('/')) {
                re.chop(1); // "/**": the folder itself, or anything below it
                re += QLatin1String("(?:/.*)?");
                i += 1;
            } else {
                re += QLatin1String(".*");
                i += 1;
            }
        } else if (c == QLatin1Char('*')) {
            re += QLatin1String("[^/]*");
        } else if (c == QLatin1Char('?')) {
            re += QLatin1String("[^/]");
        } else if (c == QLatin1Char('/')) {
            re += c;
        } else {
            re += QRegularExpression::escape(QString(c));
        }
    }
    // Anchored, so the expression must match the whole text, not just a part of it.
    return QRegularExpression::anchoredPattern(re);
}

} // namespace

PathGlobs::PathGlobs(const QStringList &patterns)
{
    for (const QString &p : patterns) {
        QString pattern = p;
        // Trailing slashes go, but a lone "/" stays; "docs/" becomes "docs", which has no slash
        // and so matches a name at any depth.
        while (pattern.size() > 1 && pattern.endsWith(QLatin1Char('/')))
            pattern.chop(1);
        const bool nameOnly = !pattern.contains(QLatin1Char('/'));
        m_globs.push_back({QRegularExpression(toExpression(pattern)), nameOnly});
    }
}

bool PathGlobs::matches(const QString &relativePath) const
{
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? relativePath : relativePath.mid(slash + 1);
    for (const Glob &g : m_globs) {
        if (g.expression.match(g.nameOnly ? name : relativePath).hasMatch())
            return true;
    }
    return false;
}

} // namespace vardenix
