#include "paths/NameText.h"

#include "paths/NativePath.h"
#include "paths/FilePath.h"

#include <QStringList>
#include <QUrl>

namespace vardenix {

namespace {

// What one UTF-16 unit of a name is, to a reader of the name.
enum class Unit {
    Plain,     // shown as it is
    LineBreak, // LF or CR
    Tab,
    Control,   // another C0 control, or DEL: \xHH
    Hiding,    // a C1 control, a line or paragraph separator, bidirectional formatting: \uHHHH
    Byte,      // a byte that was not UTF-8
};

// Characters that change how the text around them is ordered on screen, or
// that break a line for some readers.
bool isHiding(char16_t u)
{
    return (u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029 || u == 0x061C || u == 0x200E || u == 0x200F
           || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

Unit classify(const char16_t *u, qsizetype i)
{
    const char16_t c = u[i];
    if (c >= 0x20 && c < 0x7F)
        return Unit::Plain;
    if (c == u'\n' || c == u'\r')
        return Unit::LineBreak;
    if (c == u'\t')
        return Unit::Tab;
    if (c < 0x20 || c == 0x7F)
        return Unit::Control;
    // The low half of a real character's surrogate pair is no byte mark.
    if (c >= 0xDC80 && c <= 0xDCFF && (i == 0 || !QChar::isHighSurrogate(u[i - 1])))
        return Unit::Byte;
    if (isHiding(c))
        return Unit::Hiding;
    return Unit::Plain;
}

QString hex(uint value, int digits)
{
    return QString::number(value, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

// The escape that stands for a unit that is not shown as it is.
QString escapeOf(char16_t c, Unit kind)
{
    switch (kind) {
    case Unit::LineBreak:
        return c == u'\n' ? QStringLiteral("\\n") : QStringLiteral("\\r");
    case Unit::Tab:
        return QStringLiteral("\\t");
    case Unit::Control:
        return QLatin1String("\\x") + hex(c, 2);
    case Unit::Hiding:
        return QLatin1String("\\u") + hex(c, 4);
    case Unit::Byte:
        return QLatin1String("\\x") + hex(c - 0xDC00u, 2);
    case Unit::Plain:
        break;
    }
    return QString(QChar(c));
}

// The text with every unit that is not plain written by `write`, which
// returns false to keep the unit as it is.
template<typename Write>
QString rewritten(const QString &text, Write &&write)
{
    const auto *u = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && classify(u, i) == Unit::Plain)
        ++i;
    if (i == n)
        return text;
    QString out = text.left(i);
    out.reserve(n + 16);
    for (; i < n; ++i) {
        const Unit kind = classify(u, i);
        if (kind == Unit::Plain || !write(out, u, i, kind))
            out += QChar(u[i]);
    }
    return out;
}

QString escapedForDisplay(const QString &text, bool keepLineBreaks, const QString *mark)
{
    return rewritten(text, [&](QString &out, const char16_t *u, qsizetype &i, Unit kind) {
        if (kind == Unit::LineBreak && keepLineBreaks)
            return false;
        if (kind == Unit::LineBreak && mark) {
            // CR LF is one line break.
            if (u[i] == u'\r' && u[i + 1] == u'\n')
                ++i;
            out += *mark;
            return true;
        }
        out += escapeOf(u[i], kind);
        return true;
    });
}

} // namespace

QString displayName(const QString &name)
{
    return escapedForDisplay(name, false, nullptr);
}

QString displayDescription(const QString &text, const QString &mark)
{
    return escapedForDisplay(text, false, &mark);
}

QString displayKeepingLines(const QString &text)
{
    return escapedForDisplay(text, true, nullptr);
}

QByteArray lineName(const QString &name)
{
    // A byte that was not UTF-8 stays the lone surrogate it became, which
    // nativePath turns back into that byte.
    return nativePath(rewritten(name, [](QString &out, const char16_t *u, qsizetype i, Unit kind) {
        if (kind == Unit::Byte)
            return false;
        out += escapeOf(u[i], kind);
        return true;
    }));
}

QString messageName(const QString &name)
{
    return pathFromNative(lineName(name));
}

QByteArray lineText(const QString &text)
{
    return lineName(text);
}

QString xmlText(const QString &text, bool attribute)
{
    QString out;
    out.reserve(text.size() + 16);
    const auto *u = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = u[i];
        switch (c) {
        case u'&': out += QLatin1String("&amp;"); continue;
        case u'<': out += QLatin1String("&lt;"); continue;
        case u'>': out += QLatin1String("&gt;"); continue;
        case u'"': out += attribute ? QLatin1String("&quot;") : QLatin1String("\""); continue;
        case u'\n': out += attribute ? QLatin1String("&#10;") : QLatin1String("\n"); continue;
        case u'\r': out += QLatin1String("&#13;"); continue;
        case u'\t': out += attribute ? QLatin1String("&#9;") : QLatin1String("\t"); continue;
        default: break;
        }
        const Unit kind = classify(u, i);
        // XML 1.0 holds neither C0 controls nor U+FFFE and U+FFFF.
        if (kind == Unit::Control || kind == Unit::Byte)
            out += escapeOf(c, kind);
        else if (c == 0xFFFE || c == 0xFFFF)
            out += QLatin1String("\\u") + hex(c, 4);
        else
            out += QChar(c);
    }
    return out;
}

QByteArray jsonString(const QString &text)
{
    const auto *u = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype n = text.size();
    QByteArray out;
    out.reserve(n + 2);
    out += '"';
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = u[i];
        switch (c) {
        case u'"': out += "\\\""; continue;
        case u'\\': out += "\\\\"; continue;
        case u'\b': out += "\\b"; continue;
        case u'\f': out += "\\f"; continue;
        case u'\n': out += "\\n"; continue;
        case u'\r': out += "\\r"; continue;
        case u'\t': out += "\\t"; continue;
        default: break;
        }
        if (c < 0x20) {
            out += "\\u" + QByteArray::number(c, 16).rightJustified(4, '0');
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(u[i + 1])) {
            appendUtf8(out, QChar::surrogateToUcs4(c, u[i + 1]));
            ++i;
        } else if (QChar::isSurrogate(c)) {
            out += "\\u" + QByteArray::number(c, 16);
        } else {
            appendUtf8(out, c);
        }
    }
    out += '"';
    return out;
}

QString uriReference(const QString &name)
{
    // From the name's bytes, so that a byte that is not UTF-8 is kept as %E9.
    const QByteArray encoded = nativePath(name).toPercentEncoding("/");
    if (name.startsWith(QLatin1Char('/')))
        return QLatin1String("file://") + QString::fromLatin1(encoded);
    return QString::fromLatin1(encoded);
}

ClipboardContent clipboardContent(const QString &text, const QStringList &names)
{
    ClipboardContent content;
    content.text = nativePath(text);
    for (const QString &name : names) {
        const QString absolute =
            name.startsWith(QLatin1Char('/')) ? name : FilePath::workingFolder().text() + QLatin1Char('/') + name;
        content.urls.append(urlOfLocalPath(absolute));
    }
    return content;
}

} // namespace vardenix
