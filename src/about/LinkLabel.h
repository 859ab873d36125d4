#pragma once

#include "ui/ClickLabel.h"

// A link label: an underlined caption with a hand pointer that runs OnClick
// when clicked with the left button (or, with the focus, on Enter or
// Space). Its colour is the system highlight colour until the owner marks
// it visited. UI thread only.
class LinkLabel : public ui::ClickLabel
{
    Q_OBJECT
public:
    explicit LinkLabel(const QString &caption, QWidget *parent = nullptr);

    [[nodiscard]] bool visited() const { return m_visited; }
    void setVisited(bool visited);
    [[nodiscard]] QColor linkColour() const;

    static const QColor kVisitedColour;

private:
    void applyColour();

    bool m_visited = false;
};
