/*
 * Matches file names against "*" and "?" without regard to case. The constructor picks one of
 * three ways: every name, an ASCII suffix compare for patterns like "*.xml", or a general glob
 * over case-folded text.
 */
#include "scan/Wildcard.h"

namespace vardenix {

namespace {

// Backtracking to the last "*".
bool globMatch(const QString &n, const QString &p)
{
    qsizetype i = 0;
    qsizetype j = 0;
    // star is the pattern index of the last "*" met, and mark is the name index it started from.
    // On a mismatch, the "*" takes one more character and matching resumes just after it.
    qsizetype star = -1;
    qsizetype mark = 0;
    while (i < n.size()) {
        if (j < p.size() && p[j] != QLatin1Char('*') && (p[j] == QLatin1Char('?') || p[j] == n[i])) {
            ++i;
            ++j;
        } else if (j < p.size() && p[j] == QLatin1Char('*')) {
            star = j++;
            mark = i;
        } else if (star >= 0) {
            j = star + 1;
            i = ++mark;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest of the name.
    while (j < p.size() && p[j] == QLatin1Char('*'))
        ++j;
    return j == p.size();
}

} // namespace

WildcardMatcher::WildcardMatcher(const QString &pattern) : m_pattern(pattern.toCaseFolded())
{
    if (pattern == QLatin1String("*.*") || pattern == QLatin1String("*")) {
        m_kind = Every;
        return;
    }
    if (pattern.startsWith(QLatin1Char('*'))) {
        const QStringView rest = QStringView(pattern).mid(1);
        bool ascii = true;
        for (QChar c : rest)
            ascii = ascii && c.unicode() < 0x80 && c != QLatin1Char('*') && c != QLatin1Char('?');
        if (ascii) {
            m_kind = AsciiSuffix;
            m_suffix = rest.toString().toLower();
        }
    }
}

bool WildcardMatcher::matches(const QString &name) const
{
    switch (m_kind) {
    case Every:
        return true;
    case AsciiSuffix: {
        if (name.size() < m_suffix.size())
            return false;
        const QChar *tail = name.constData() + (name.size() - m_suffix.size());
        for (qsizetype i = 0; i < m_suffix.size(); ++i) {
            char16_t c = tail[i].unicode();
            // Only A to Z are folded here, so a non-ASCII character in the name never equals a
            // suffix character.
            if (c >= u'A' && c <= u'Z')
                c += 32;
            if (c != m_suffix.at(i).unicode())
                return false;
        }
        return true;
    }
    case General:
        break;
    }
    // The name is case-folded on every call; the pattern was folded once, in the constructor.
    return globMatch(name.toCaseFolded(), m_pattern);
}

bool matchesWildcard(const QString &name, const QString &pattern)
{
    // A matcher is built on every call, whereas ListFiles builds one per folder.
    return WildcardMatcher(pattern).matches(name);
}

} // namespace vardenix
