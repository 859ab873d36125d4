/*
 * Colours a clickable label by its visited state: the window-text palette role holds either the
 * fixed visited colour or the application's highlight colour, and linkColour reads that role back.
 */
#include "about/LinkLabel.h"


const QColor LinkLabel::kVisitedColour(128, 0, 128);

LinkLabel::LinkLabel(const QString &caption, QWidget *parent) : ui::ClickLabel(caption, parent)
{
    applyColour();
}

void LinkLabel::setVisited(bool visited)
{
    if (visited == m_visited)
        return;
    m_visited = visited;
    applyColour();
}

QColor LinkLabel::linkColour() const
{
    return palette().color(QPalette::WindowText);
}

void LinkLabel::applyColour()
{
    QPalette pal = palette();
    // A default-constructed QPalette gives the application's palette, so the unvisited colour
    // ignores any palette set on this label itself.
    pal.setColor(QPalette::WindowText,
                 m_visited ? kVisitedColour : QPalette().color(QPalette::Highlight));
    setPalette(pal);
}
