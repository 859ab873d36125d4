#pragma once

#include <QList>
#include <QString>

class QAbstractItemView;
class QWidget;

namespace ui {

// Gives a control the name a screen reader announces (in Chinese: its
// caption, or what it shows) and, where the name alone does not say what
// the control is for, a description.
void setAccessible(QWidget *w, const QString &name, const QString &description = {});

// Focus passes from each control to the next with Tab, in this order.
void setTabOrder(const QList<QWidget *> &order);

// Makes a window usable with the keyboard alone: Enter and Return press the
// focused button as Space does (plain windows have no default button to
// take them), and Tab leaves text boxes instead of being typed into them.
// Covers the controls the window has when it is called.
void enableKeyboardUse(QWidget *window);

// Shows a list to screen readers as one item per row of the folder it shows
// (its root), named by the row's text, whatever other columns the model
// has: a reader meets each file once, not once per file detail.
void exposeRowsAsItems(QAbstractItemView *view);

} // namespace ui
