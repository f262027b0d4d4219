#pragma once

#include "check/CheckResult.h"

#include <QAbstractListModel>
#include <QList>
#include <QStringList>
#include <QTimer>
#include <QTreeView>

#include <memory>
#include <vector>

class QMimeData;

namespace vardenix {

// One item of a list: its text, exactly as the window's lists hold it, and,
// for a file that was checked, the check's result beside it (a valid file
// whose result says no more than that has none: its text is its path). The
// result is part of the item, not a second store: it goes when the item goes.
struct ListItem
{
    QString text;
    std::shared_ptr<const CheckResult> result;
    // An invalid file's item that shows its error: the text is made from the
    // result (invalidItemText) and shown from its parts.
    bool showsError = false;
    // Items are numbered as they are appended, so that a run can follow
    // them whatever is removed or added around them.
    quint64 id = 0;
};

// What the check made of a file, in a sentence for its item's tool tip
// (well-formed only, valid against its schema, or what kind of failure),
// and its warning when it has one.
QString verdictNote(const CheckResult &result);

// What the file queue held at one moment: the paths and their items' numbers.
struct ListSnapshot
{
    QStringList texts;
    std::vector<quint64> ids;
    // The position of the item numbered `id` in the snapshot, or -1.
    qsizetype indexOf(quint64 id) const;
};

// The items of one list, kept in one place. Appending is constant time; the
// view is told about new rows in batches, so a list filled with a million
// items, with events handled after each, stays fast. A batch goes out at most
// once per painted frame, and never more often than keeps the view's layout
// of all its rows (which grows with the list) to a tenth of the time.
// Until a batch is announced, count() and text() already see every item; the
// view's rowCount() catches up at the next flush.
class FileListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit FileListModel(QObject *parent = nullptr);

    // The list's one column; a list has none until it is given.
    void addColumn(const QString &title);
    bool hasColumn() const { return m_hasColumn; }

    // Throws RunError when the list cannot grow (out of memory).
    void append(const QString &text, std::shared_ptr<const CheckResult> result = {}, bool showsError = false);
    // An invalid file's item, made from its result: the path and, with
    // `showError`, the failure description.
    void appendInvalid(std::shared_ptr<const CheckResult> result, bool showError);
    int count() const { return static_cast<int>(m_items.size()); }
    // Every item, as a copy that costs nothing until either side changes.
    QList<ListItem> items() const { return m_items; }
    ListSnapshot snapshot() const;
    // 1-based; throws RunError when there is no such item.
    QString text(int position) const;
    const ListItem &item(int position) const;
    // The 1-based position of the first item appended after the one
    // numbered `id` that is still in the list; count() + 1 when there is none.
    int positionAfter(quint64 id) const;
    void removeAt(int row);
    void clear();
    // Tells the view about every item appended since the last batch.
    void flush();
    bool hasPendingRows() const { return m_shown < m_items.size(); }
    // What the view's last layout of every row cost; sets the batch interval.
    void noteLayoutCost(qint64 nanoseconds);
    int flushIntervalMs() const { return m_flushTimer.interval(); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // How an item reads on its one row: a name with bytes that are not
    // UTF-8 and characters that would disguise it (controls, line breaks,
    // bidirectional formatting) escaped; a failure description's line breaks
    // shown as a mark.
    static QString displayText(const ListItem &item);

private:
    QList<ListItem> m_items;
    quint64 m_nextId = 1;
    qsizetype m_shown = 0;
    QString m_title;
    bool m_hasColumn = false;
    QTimer m_flushTimer;
};

// A list of file paths shown with one titled column: the file queue, the
// valid list and the invalid list of the main window.
class ListView : public QTreeView
{
    Q_OBJECT
public:
    explicit ListView(QWidget *parent = nullptr);

    // Gives the list its single titled column, `width` pixels wide.
    void addColumn(const QString &title, int width);
    QString columnTitle() const;

    // The list's operations. Positions are 1-based, as users count.
    void appendInvalid(std::shared_ptr<const CheckResult> result, bool showError)
    {
        m_model->appendInvalid(std::move(result), showError);
    }
    void append(const QString &text, std::shared_ptr<const CheckResult> result = {})
    {
        m_model->append(text, std::move(result));
    }
    int count() const { return m_model->count(); }
    QList<ListItem> items() const { return m_model->items(); }
    QString text(int position) const { return m_model->text(position); }
    const ListItem &item(int position) const { return m_model->item(position); }
    void clear();
    // Removes the selected item; false when none is selected.
    bool removeSelected();
    // 1-based position of the selected item, 0 when none is.
    int selectedPosition() const;

    FileListModel *listModel() const { return m_model; }
    void setHint(const QString &hint)
    {
        m_hint = hint;
        setToolTip(hint);
    }
    QString hint() const { return m_hint; }

    // Classic key codes (46 = Delete) for the key handlers.
    static int keyCodeFor(int qtKey);

    // Only the file queue takes drops; the result lists refuse every drop.
    void setAcceptsFileDrops(bool accepts);
    bool acceptsFileDrops() const { return m_acceptsFileDrops; }

Q_SIGNALS:
    void keyDown(int keyCode, int shift);
    void dblClick();
    // While a drag moves over the list: the handler may set the effect to
    // Qt::IgnoreAction, which refuses the drop (the no-drop pointer).
    void oleDragOver(const QMimeData *data, Qt::DropAction *effect);
    // The drag was dropped on the list; the data is valid during the call only.
    void oleDragDrop(const QMimeData *data);
    // A context menu was asked for (right click, or the Menu key) over the
    // item at `position` (1-based), to be shown at `globalPos`.
    void itemMenuRequested(int position, const QPoint &globalPos);

public Q_SLOTS:
    void doItemsLayout() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    bool acceptDrag(QDropEvent *event);

    FileListModel *m_model;
    QString m_hint;
    bool m_acceptsFileDrops = false;
};

} // namespace vardenix
