#include "scan/ListingOrder.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vardenix {

// Listing order: by name without regard to case, ties broken by case, so
// users see the same stable order every time. Each name's case-folded key
// is made once, into one buffer, and keys are compared byte by byte.
void sortByListingOrder(QStringList &names)
{
    const qsizetype count = names.size();
    if (count < 2)
        return;
    QByteArray keys;
    std::vector<std::pair<qint32, qint32>> spans(static_cast<size_t>(count));
    for (qsizetype i = 0; i < count; ++i) {
        const QString &name = names.at(i);
        const qint32 offset = static_cast<qint32>(keys.size());
        bool ascii = true;
        for (QChar c : name)
            ascii = ascii && c.unicode() < 0x80;
        if (ascii) {
            keys.resize(offset + name.size());
            char *out = keys.data() + offset;
            for (QChar c : name) {
                const char16_t u = c.unicode();
                *out++ = static_cast<char>(u >= u'A' && u <= u'Z' ? u + 32 : u);
            }
        } else {
            keys.append(name.toCaseFolded().toUtf8());
        }
        spans[static_cast<size_t>(i)] = {offset, static_cast<qint32>(keys.size()) - offset};
    }
    std::vector<qint32> order(static_cast<size_t>(count));
    for (qint32 i = 0; i < count; ++i)
        order[static_cast<size_t>(i)] = i;
    const char *base = keys.constData();
    std::sort(order.begin(), order.end(), [&](qint32 a, qint32 b) {
        const auto [oa, la] = spans[static_cast<size_t>(a)];
        const auto [ob, lb] = spans[static_cast<size_t>(b)];
        const int c = std::memcmp(base + oa, base + ob, static_cast<size_t>(std::min(la, lb)));
        if (c != 0)
            return c < 0;
        if (la != lb)
            return la < lb;
        return names.at(a) < names.at(b);
    });
    QStringList sorted;
    sorted.reserve(count);
    for (qint32 i : order)
        sorted.append(std::move(names[i]));
    names = std::move(sorted);
}

} // namespace vardenix
