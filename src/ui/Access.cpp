/*
 * Keyboard and screen-reader helpers for Qt widgets. enableKeyboardUse gives each window one
 * shared EnterPresses filter, which it installs on all of the window's buttons. exposeRowsAsItems
 * registers a RowList for an item view, and the RowList creates one RowItem per row of the view's
 * root on demand. A RowItem holds only a guarded view pointer and a row number, and it reads its
 * text, position and state from the model each time it is asked. Because of this it follows model
 * changes without being rebuilt.
 */
#include "ui/Access.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QItemSelectionModel>
#include <QPointer>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace ui {

namespace {

// Turns Enter and Return on a focused button into a click.
class EnterPresses : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Returning false for every other event leaves the button to handle it as usual.
        if (event->type() != QEvent::KeyPress)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        // Keypad Enter carries KeypadModifier, which is masked out. Shift, Ctrl, Alt or any other
        // modifier leaves the key to the button.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        auto *button = qobject_cast<QAbstractButton *>(watched);
        // A disabled or hidden button gets the key passed through rather than swallowed.
        if (!button || !button->isEnabled() || !button->isVisible())
            return false;
        button->click();
        // Returning true consumes the press, so the button does not handle the key a second time.
        return true;
    }
};

// One row of a list, read live from the model.
class RowItem : public QAccessibleInterface
{
public:
    RowItem(QAbstractItemView *view, int row) : m_view(view), m_row(row) {}

    // An item is valid only while its row still exists under the view's root. An item for a
    // removed row therefore reports itself invalid instead of naming another row.
    bool isValid() const override { return index().isValid(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    // The parent is whatever interface the view has, which is the RowList once exposeRowsAsItems
    // has registered it.
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_view.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        const QModelIndex i = index();
        if (!i.isValid())
            return {};
        if (t == QAccessible::Name)
            return i.data(Qt::DisplayRole).toString();
        if (t == QAccessible::Description)
            return i.data(Qt::ToolTipRole).toString();
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        const QModelIndex i = index();
        if (!i.isValid())
            return {};
        // visualRect is in viewport coordinates, while accessibility wants screen coordinates, so
        // the top-left corner is mapped and the size is kept.
        const QRect r = m_view->visualRect(i);
        return QRect(m_view->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        const QModelIndex i = index();
        if (!i.isValid()) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.focusable = true;
        s.selected = m_view->selectionModel() && m_view->selectionModel()->isSelected(i);
        s.focused = m_view->hasFocus() && m_view->currentIndex() == i;
        // Rows scrolled out of the viewport are reported as invisible.
        s.invisible = !m_view->viewport()->rect().intersects(m_view->visualRect(i));
        return s;
    }

private:
    QModelIndex index() const
    {
        // If the view is destroyed, the QPointer becomes null, and every later query gets an
        // invalid index.
        if (!m_view || !m_view->model())
            return {};
        const QModelIndex root = m_view->rootIndex();
        if (m_row >= m_view->model()->rowCount(root))
            return {};
        // Only column 0 is used, so a row is named and described by its first column whatever
        // other columns the model has.
        return m_view->model()->index(m_row, 0, root);
    }

    QPointer<QAbstractItemView> m_view;
    int m_row;
};

class RowList : public QAccessibleWidget
{
public:
    explicit RowList(QAbstractItemView *view) : QAccessibleWidget(view, QAccessible::List) {}
    ~RowList() override
    {
        // Each RowItem was registered with the accessibility registry in child(), so it is deleted
        // through the registry by its id.
        for (RowItem *item : m_items)
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(item));
    }

    int childCount() const override
    {
        const QAbstractItemView *v = view();
        return v && v->model() ? v->model()->rowCount(v->rootIndex()) : 0;
    }
    QAccessibleInterface *child(int i) const override
    {
        if (i < 0 || i >= childCount())
            return nullptr;
        // Items are created in order up to row i, so m_items[k] always stands for row k. Rows
        // added later get items when first asked for. Items of removed rows stay and report
        // themselves invalid.
        while (m_items.size() <= i) {
            auto *item = new RowItem(view(), int(m_items.size()));
            QAccessible::registerAccessibleInterface(item);
            m_items.push_back(item);
        }
        return m_items[i];
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const qsizetype i = m_items.indexOf(static_cast<RowItem *>(const_cast<QAccessibleInterface *>(child)));
        // A pointer not found gives -1. An item whose row is beyond the current row count also
        // gives -1.
        return i < childCount() ? int(i) : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        QAbstractItemView *v = view();
        const QModelIndex i = v->indexAt(v->viewport()->mapFromGlobal(QPoint(x, y)));
        // Only rows directly under the root are children. A point over a nested item, or over no
        // item, yields nullptr.
        return i.isValid() && i.parent() == v->rootIndex() ? child(i.row()) : nullptr;
    }
    QAccessibleInterface *focusChild() const override
    {
        const QModelIndex i = view()->currentIndex();
        return i.isValid() && i.parent() == view()->rootIndex() ? child(i.row()) : nullptr;
    }

private:
    QAbstractItemView *view() const { return static_cast<QAbstractItemView *>(widget()); }

    // Mutable because the const child() fills this cache.
    mutable QList<RowItem *> m_items;
};

} // namespace

void exposeRowsAsItems(QAbstractItemView *view)
{
    // An interface registered for a control before anyone asked for one is
    // the one readers get; the registry deletes it with the control.
    QAccessible::registerAccessibleInterface(new RowList(view));
}

void setAccessible(QWidget *w, const QString &name, const QString &description)
{
    w->setAccessibleName(name);
    // An empty description leaves any description set earlier in place.
    if (!description.isEmpty())
        w->setAccessibleDescription(description);
}

void setTabOrder(const QList<QWidget *> &order)
{
    // Links each neighbouring pair, so A, B, C gives A→B and B→C. A list of fewer than two widgets
    // changes nothing.
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void enableKeyboardUse(QWidget *window)
{
    const QString filterName = QStringLiteral("quenvarEnterPresses");
    // The filter is found by its object name among the window's direct children, so repeated calls
    // reuse one filter instead of making another.
    QObject *filter = window->findChild<QObject *>(filterName, Qt::FindDirectChildrenOnly);
    if (!filter) {
        filter = new EnterPresses(window);
        filter->setObjectName(filterName);
    }
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
        // Removing the filter before installing it means buttons covered by an earlier call hold
        // it only once.
        button->removeEventFilter(filter);
        button->installEventFilter(filter);
    }
    // Tab moves the focus onward instead of typing a tab character.
    for (QTextEdit *edit : window->findChildren<QTextEdit *>())
        edit->setTabChangesFocus(true);
    for (QPlainTextEdit *edit : window->findChildren<QPlainTextEdit *>())
        edit->setTabChangesFocus(true);
}

} // namespace ui
