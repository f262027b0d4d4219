#pragma once

#include "lists/ListView.h"

#include <QStringList>

namespace vardenix::test {

// Every item of a list, in list order.
inline QStringList listItems(const ListView *list)
{
    QStringList texts;
    for (int i = 1; i <= list->count(); ++i)
        texts.append(list->text(i));
    return texts;
}

} // namespace vardenix::test
