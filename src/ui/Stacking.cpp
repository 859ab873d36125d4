/*
 * Orders and places sibling controls. Plain controls, meaning labels or widgets flagged by a
 * dynamic property, are stacked below every other control. Small moves keep one control clear of
 * another or inside its parent.
 */
#include "ui/Stacking.h"

#include <QLabel>
#include <QWidget>

#include <algorithm>

namespace ui {

namespace {
constexpr char kPlainProperty[] = "quenvarPlainControl";
}

bool isPlainControl(const QWidget *w)
{
    // Every QLabel counts as plain without the property; any other widget counts only once
    // markPlain has set it.
    return qobject_cast<const QLabel *>(w) != nullptr || w->property(kPlainProperty).toBool();
}

void markPlain(QWidget *w)
{
    w->setProperty(kPlainProperty, true);
}

void stackControls(const QList<QWidget *> &layoutOrder)
{
    // raise() puts a control on top of its siblings, so raising in the
    // final bottom-to-top order leaves exactly that order.
    for (QWidget *w : layoutOrder)
        if (isPlainControl(w))
            w->raise();
    for (QWidget *w : layoutOrder)
        if (!isPlainControl(w))
            w->raise();
}

void moveBelow(QWidget *later, const QWidget *earlier)
{
    const QRect a = later->geometry();
    const QRect b = earlier->geometry();
    // The control moves only if the two overlap. If later is at y 30 and earlier's bottom is 39,
    // later moves to y 40 and keeps its x.
    if (a.intersects(b))
        later->move(a.x(), b.bottom() + 1);
}

void keepInsideParent(QWidget *w)
{
    const QWidget *parent = w->parentWidget();
    if (!parent)
        return;
    // With a parent 100 high and a bottom at 109, the overflow is 10, so the control moves up by
    // 10. The max keeps the top at 0 when the control is taller than its parent.
    const int overflow = w->geometry().bottom() - (parent->height() - 1);
    if (overflow > 0)
        w->move(w->x(), std::max(0, w->y() - overflow));
}

} // namespace ui
