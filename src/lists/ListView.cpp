/*
 * Holds the checked files of a list in FileListModel and shows them in ListView, a one-column tree
 * view. Items join m_items at once but reach the view in batches: append starts a single-shot
 * timer, and flush announces every row from m_shown to the end in one insertion. Rows below
 * m_shown are visible, and later ones wait. ListView times each layout and feeds the cost back
 * through noteLayoutCost, stretching the wait for long lists. Positions given to callers count
 * from 1, model rows from 0. The view also turns keys, context menus, double clicks, tooltips and
 * file drags into its own signals.
 */
#include "lists/ListView.h"

#include <QContextMenuEvent>
#include <QElapsedTimer>

#include "paths/NameText.h"
#include "platform/RunError.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QToolTip>

#include <algorithm>
#include <new>

namespace vardenix {

namespace {
// About one painted frame: new rows reach the view no more often than this.
constexpr int kFlushIntervalMs = 16;
// Nor more often than every ten times the view's last layout took, and at
// least once a second, however long the list.
constexpr qint64 kLayoutShare = 10;
constexpr int kLongestFlushIntervalMs = 1000;

bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}
} // namespace

// Single-shot, so at most one batch is pending: append starts the timer only when it is idle, and
// flush stops it.
FileListModel::FileListModel(QObject *parent) : QAbstractListModel(parent)
{
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(kFlushIntervalMs);
    connect(&m_flushTimer, &QTimer::timeout, this, &FileListModel::flush);
}

// ids rise along the list, because snapshot copies them in item order, so a binary search finds
// one. The result is -1 for an id that was removed or never given. Example: ids {3, 5, 9} with id
// 5 give 1, and id 4 gives -1.
qsizetype ListSnapshot::indexOf(quint64 id) const
{
    const auto at = std::lower_bound(ids.begin(), ids.end(), id);
    return at != ids.end() && *at == id ? at - ids.begin() : -1;
}

// The text is built from the result's fields before the result is moved on to append, so this
// order is needed.
void FileListModel::appendInvalid(std::shared_ptr<const CheckResult> result, bool showError)
{
    const QString text = invalidItemText(result->path, result->record(), showError);
    append(text, std::move(result), showError);
}

void FileListModel::append(const QString &text, std::shared_ptr<const CheckResult> result, bool showsError)
{
    // A list that cannot grow says so, and keeps what it has.
    try {
        // Each item takes the next number from m_nextId, and numbers are not reused after
        // removals, which keeps them rising along the list for positionAfter and indexOf.
        m_items.append(ListItem{text, std::move(result), showsError, m_nextId++});
    } catch (const std::bad_alloc &) {
        throw RunError(QStringLiteral("Out of memory: the list holds %1 items and can take no more.")
                           .arg(m_items.size()));
    }
    // The new row is not yet counted by rowCount; it becomes visible only when the timer fires
    // flush.
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void FileListModel::noteLayoutCost(qint64 nanoseconds)
{
    // Example: a 3 ms layout (3,000,000 ns) gives 3,000,000 × 10 / 1,000,000 = 30 ms. A 0.5 ms
    // layout gives 5, which is raised to 16. A 200 ms layout gives 2000, which is lowered to 1000.
    const qint64 ms = nanoseconds * kLayoutShare / 1000000;
    m_flushTimer.setInterval(static_cast<int>(std::clamp<qint64>(ms, kFlushIntervalMs, kLongestFlushIntervalMs)));
}

QString FileListModel::text(int position) const
{
    return item(position).text;
}

const ListItem &FileListModel::item(int position) const
{
    // position counts from 1 and covers every held item, including those not yet flushed to the
    // view.
    if (position < 1 || position > m_items.size())
        throw RunError(QStringLiteral("Index out of bounds"));
    return m_items.at(position - 1);
}

// Items only ever join at the end, so their numbers rise along the list.
int FileListModel::positionAfter(quint64 id) const
{
    // Finds the first item whose id is greater than id and returns its 1-based position, or one
    // past the last when none is. Example: ids 2, 4, 7 with id 4 give 3; id 0 gives 1. An id
    // already removed still finds its place.
    const auto at = std::upper_bound(m_items.cbegin(), m_items.cend(), id,
                                     [](quint64 value, const ListItem &item) { return value < item.id; });
    return static_cast<int>(at - m_items.cbegin()) + 1;
}

// Copies text and id of every item, flushed or not, paired by index, so the list can be read later
// without the model.
ListSnapshot FileListModel::snapshot() const
{
    ListSnapshot snap;
    snap.texts.reserve(m_items.size());
    snap.ids.reserve(static_cast<size_t>(m_items.size()));
    for (const ListItem &item : m_items) {
        snap.texts.append(item.text);
        snap.ids.push_back(item.id);
    }
    return snap;
}

void FileListModel::flush()
{
    // Stopping first means a direct call also cancels the pending timeout. When no rows wait,
    // nothing is signalled.
    m_flushTimer.stop();
    if (m_shown >= m_items.size())
        return;
    // Example: with 10 rows shown and 25 items held, rows 10 to 24 are announced in one insertion.
    // m_shown must change between begin and end, so that rowCount reports 25 when the view asks.
    beginInsertRows({}, static_cast<int>(m_shown), static_cast<int>(m_items.size() - 1));
    m_shown = m_items.size();
    endInsertRows();
}

void FileListModel::removeAt(int row)
{
    if (row < 0 || row >= m_items.size())
        throw RunError(QStringLiteral("Index out of bounds"));
    // row is 0-based here. Only a visible row is announced, and m_shown shrinks with it. A row
    // still waiting for flush is dropped without a signal, and the next flush covers whatever
    // remains.
    if (row < m_shown) {
        beginRemoveRows({}, row, row);
        m_items.removeAt(row);
        --m_shown;
        endRemoveRows();
    } else {
        m_items.removeAt(row);
    }
}

void FileListModel::clear()
{
    // The pending flush is stopped, since no rows are left to report.
    m_flushTimer.stop();
    beginResetModel();
    m_items.clear();
    m_shown = 0;
    endResetModel();
}

void FileListModel::addColumn(const QString &title)
{
    // A later call only renames the single column; the model never has more than one.
    if (m_hasColumn) {
        m_title = title;
        Q_EMIT headerDataChanged(Qt::Horizontal, 0, 0);
        return;
    }
    beginInsertColumns({}, 0, 0);
    m_title = title;
    m_hasColumn = true;
    endInsertColumns();
}

int FileListModel::columnCount(const QModelIndex &parent) const
{
    // Before addColumn there is no column, so the view shows no cells until a title is given.
    return parent.isValid() || !m_hasColumn ? 0 : 1;
}

int FileListModel::rowCount(const QModelIndex &parent) const
{
    // Only flushed rows exist for the view.
    return parent.isValid() ? 0 : static_cast<int>(m_shown);
}

QString FileListModel::displayText(const ListItem &item)
{
    // An invalid file with its failure description, from the record: the
    // name, then the description, whose last field names the file again.
    if (item.showsError && item.result) {
        const ParseErrorRecord &record = item.result->record();
        return displayName(item.result->path)
               + displayDescription(QStringLiteral(" - ") + failureDescriptionBeforeUrl(record), QStringLiteral(" \u00B6 "))
               + displayName(record.url);
    }
    // Other items, and an error item without a result, show their own text.
    return displayName(item.text);
}

QString verdictSentence(const CheckResult &result);

QString verdictNote(const CheckResult &result)
{
    QString note = verdictSentence(result);
    // A warning ("its DOCTYPE's declarations were not all read ...", "it
    // holds 3 links ...") is a sentence of its own after the verdict.
    if (!result.warning.isEmpty()) {
        QString warning = displayDescription(result.warning, QStringLiteral(" \u00B6 "));
        // The warning's first letter is raised to a capital, and a full stop is added unless
        // present. Example: "it holds 3 links" is appended as " It holds 3 links.".
        warning[0] = warning.at(0).toUpper();
        note += QLatin1Char(' ') + warning + (warning.endsWith(QLatin1Char('.')) ? QString() : QStringLiteral("."));
    }
    return note;
}

QString verdictSentence(const CheckResult &result)
{
    const QString schema = displayName(result.schema);
    switch (result.verdict) {
    case Verdict::Valid:
        return schema.isEmpty() ? QStringLiteral("Well-formed.") : QStringLiteral("Valid against %1.").arg(schema);
    case Verdict::NoSchema:
        return QStringLiteral("Well-formed. No schema applies to this file, so it was not validated.");
    case Verdict::Malformed:
        return QStringLiteral("Not well-formed.");
    case Verdict::Invalid: {
        // Listed errors plus those beyond the list. Example: 5 listed and 2 more give "Not valid
        // against …: 7 errors.", while a total of 1 gives "1 error.".
        const qsizetype errors = result.errors.size() + result.moreErrors;
        return QStringLiteral("Not valid against %1: %2 %3.")
            .arg(schema, QString::number(errors), errors == 1 ? QStringLiteral("error") : QStringLiteral("errors"));
    }
    case Verdict::SchemaProblem:
        return schema.isEmpty() ? QStringLiteral("Its schema could not be used.")
                                : QStringLiteral("The schema %1 could not be used.").arg(schema);
    }
    // Reached only for a verdict value outside the cases above.
    return {};
}

QVariant FileListModel::data(const QModelIndex &index, int role) const
{
    // Rows past m_shown are held but not yet inserted, so they give no data.
    if (!index.isValid() || index.row() >= m_shown || index.column() != 0)
        return {};
    const ListItem &item = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return displayText(item);
    case Qt::ToolTipRole: {
        // What the check made of the file, in words; then a multi-line item
        // (an invalid file with its error description), which is drawn on
        // one row, all of it as it stands.
        QString tip = item.result ? verdictNote(*item.result) : QString();
        if (hasLineBreak(item.text))
            tip += (tip.isEmpty() ? QString() : QStringLiteral("\n\n")) + displayKeepingLines(item.text);
        // An empty tip yields an invalid value, which viewportEvent replaces with m_hint.
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    default:
        return {};
    }
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (m_hasColumn && section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return m_title;
    return {};
}

// The model is created as a child of the view. Sorting stays off, so rows keep append order, which
// positions and item ids rely on. Single selection keeps at most one selected row.
ListView::ListView(QWidget *parent) : QTreeView(parent), m_model(new FileListModel(this))
{
    setModel(m_model);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSortingEnabled(false);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTextElideMode(Qt::ElideNone);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    header()->setStretchLastSection(false);
    header()->setSectionsClickable(false);
    header()->setSectionsMovable(false);
    header()->setSectionResizeMode(QHeaderView::Interactive);
}

void ListView::doItemsLayout()
{
    // Times each full layout and hands the duration to the model, so the next batch waits ten
    // times as long, kept between 16 ms and 1 s.
    QElapsedTimer timer;
    timer.start();
    QTreeView::doItemsLayout();
    m_model->noteLayoutCost(timer.nsecsElapsed());
}

void ListView::addColumn(const QString &title, int width)
{
    m_model->addColumn(title);
    // The section is resized only after the model has inserted the column.
    header()->resizeSection(0, width);
}

QString ListView::columnTitle() const
{
    return m_model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString();
}

void ListView::clear()
{
    m_model->clear();
}

int ListView::selectedPosition() const
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    // The 1-based position of the selected row, or 0 when nothing is selected.
    return rows.isEmpty() ? 0 : rows.first().row() + 1;
}

bool ListView::removeSelected()
{
    // Returns false when nothing is selected; the model takes a 0-based row.
    const int position = selectedPosition();
    if (position == 0)
        return false;
    m_model->removeAt(position - 1);
    return true;
}

int ListView::keyCodeFor(int qtKey)
{
    // Letters and digits have the same codes in Qt and in the classic key codes, so they pass
    // through unchanged. F1 becomes 112, F2 113, and so on. Keys not listed give 0.
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9))
        return qtKey;
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return 112 + (qtKey - Qt::Key_F1);
    switch (qtKey) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    case Qt::Key_Semicolon: return 186;
    case Qt::Key_Plus:
    case Qt::Key_Equal: return 187;
    case Qt::Key_Comma: return 188;
    case Qt::Key_Minus: return 189;
    case Qt::Key_Period: return 190;
    case Qt::Key_Slash: return 191;
    default: return 0;
    }
}

void ListView::keyPressEvent(QKeyEvent *event)
{
    // The modifiers are packed as bits: Shift 1, Ctrl 2, Alt 4, so Ctrl+Shift gives 3. keyDown is
    // sent before the view handles the key.
    int shift = 0;
    if (event->modifiers() & Qt::ShiftModifier)
        shift |= 1;
    if (event->modifiers() & Qt::ControlModifier)
        shift |= 2;
    if (event->modifiers() & Qt::AltModifier)
        shift |= 4;
    Q_EMIT keyDown(keyCodeFor(event->key()), shift);
    // Shift+F10 opens the item's menu, as the Menu key does: the desktops'
    // keyboard convention for context menus.
    if (event->key() == Qt::Key_F10 && (event->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier) {
        // The keypad flag is disregarded, and any other modifier rules Shift+F10 out. The menu is
        // handled here, and the key never reaches the tree view.
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, viewport()->rect().center(),
                               viewport()->mapToGlobal(viewport()->rect().center()));
        contextMenuEvent(&menu);
        return;
    }
    QTreeView::keyPressEvent(event);
}

void ListView::contextMenuEvent(QContextMenuEvent *event)
{
    // With the mouse, the item under the pointer; with the keyboard, the
    // current item, the menu placed on it.
    QModelIndex index;
    QPoint at = event->globalPos();
    if (event->reason() == QContextMenuEvent::Mouse) {
        index = indexAt(viewport()->mapFromGlobal(event->globalPos()));
    } else {
        index = currentIndex();
        if (index.isValid())
            at = viewport()->mapToGlobal(visualRect(index).center());
    }
    // An empty spot under the pointer, or no current item, leaves the event to the parent widget.
    if (!index.isValid()) {
        event->ignore();
        return;
    }
    // The item is made current and selected before the signal, so handlers that act on the
    // selection see it. The signal gives a 1-based position.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    event->accept();
    Q_EMIT itemMenuRequested(index.row() + 1, at);
}

void ListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The item under the pointer is selected by the press before this; the
    // handler acts on whatever is selected now.
    QTreeView::mouseDoubleClickEvent(event);
    Q_EMIT dblClick();
}

bool ListView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        // An item's own tip comes first. Over an item without one, or over empty space, m_hint is
        // shown, and with neither any tip is hidden. The event is consumed either way.
        const QVariant full = indexAt(help->pos()).data(Qt::ToolTipRole);
        const QString tip = full.isValid() ? full.toString() : m_hint;
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        return true;
    }
    return QTreeView::viewportEvent(event);
}

} // namespace vardenix

namespace vardenix {

void ListView::setAcceptsFileDrops(bool accepts)
{
    // Drops are accepted on the viewport, where the drag events arrive, as well as on the view.
    // DropOnly keeps items from being dragged out.
    m_acceptsFileDrops = accepts;
    setAcceptDrops(accepts);
    viewport()->setAcceptDrops(accepts);
    setDragDropMode(accepts ? QAbstractItemView::DropOnly : QAbstractItemView::NoDragDrop);
    setDropIndicatorShown(false);
}

bool ListView::acceptDrag(QDropEvent *event)
{
    if (!m_acceptsFileDrops) {
        event->ignore();
        return false;
    }
    // The handler may change effect through the pointer it gets. IgnoreAction refuses the drag,
    // and any other action is set on the event. Enter, move and drop all pass through here.
    Qt::DropAction effect = event->proposedAction();
    Q_EMIT oleDragOver(event->mimeData(), &effect);
    if (effect == Qt::IgnoreAction) {
        event->ignore();
        return false;
    }
    event->setDropAction(effect);
    event->accept();
    return true;
}

void ListView::dragEnterEvent(QDragEnterEvent *event)
{
    acceptDrag(event);
}

void ListView::dragMoveEvent(QDragMoveEvent *event)
{
    acceptDrag(event);
}

void ListView::dragLeaveEvent(QDragLeaveEvent *event)
{
    // Leaving needs no decision from the handler.
    event->accept();
}

void ListView::dropEvent(QDropEvent *event)
{
    // The drop is checked with the handler once more, and oleDragDrop is sent only when it still
    // accepts.
    if (acceptDrag(event))
        Q_EMIT oleDragDrop(event->mimeData());
}

} // namespace vardenix
