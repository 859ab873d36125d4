#include "ui/Access.h"

#include <QAbstractButton>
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
        if (event->type() != QEvent::KeyPress)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        auto *button = qobject_cast<QAbstractButton *>(watched);
        if (!button || !button->isEnabled() || !button->isVisible())
            return false;
        button->click();
        return true;
    }
};

} // namespace

void setAccessible(QWidget *w, const QString &name, const QString &description)
{
    w->setAccessibleName(name);
    if (!description.isEmpty())
        w->setAccessibleDescription(description);
}

void setTabOrder(const QList<QWidget *> &order)
{
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void enableKeyboardUse(QWidget *window)
{
    const QString filterName = QStringLiteral("quenvarEnterPresses");
    QObject *filter = window->findChild<QObject *>(filterName, Qt::FindDirectChildrenOnly);
    if (!filter) {
        filter = new EnterPresses(window);
        filter->setObjectName(filterName);
    }
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
        button->removeEventFilter(filter);
        button->installEventFilter(filter);
    }
    for (QTextEdit *edit : window->findChildren<QTextEdit *>())
        edit->setTabChangesFocus(true);
    for (QPlainTextEdit *edit : window->findChildren<QPlainTextEdit *>())
        edit->setTabChangesFocus(true);
}

} // namespace ui
