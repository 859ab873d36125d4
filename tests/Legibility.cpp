/*
 * Test helper that lists text a window shows badly. Collector walks the window's visible
 * descendants and records each leaf control, plus each container that fills its background. For
 * each it keeps the rectangle left inside all ancestors, where its text is drawn, and whether it
 * hides what lies below. legibilityProblems then removes the covers stacked above each text
 * control and reports text cut off at an edge, text partly hidden under a cover, and text
 * overlapping other text or a level meter. Each problem is one readable string, and an empty list
 * means none was found.
 */
#include "Legibility.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPicture>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QRegion>
#include <QTextEdit>
#include <QWidget>

namespace testutil {

namespace {

struct Control {
    QWidget *w = nullptr;
    QRect clip;    // the part inside every ancestor, window coordinates
    QRect text;    // where its text is drawn, window coordinates (unclipped)
    bool hasText = false;
    bool meter = false;
    bool cover = false; // hides what lies below it
};

// Known controls count as leaves even when they have child widgets, so their internals are never
// inspected. Any other widget is a leaf only when it has no child widget other than separate
// windows.
bool isLeaf(const QWidget *w)
{
    if (qobject_cast<const QLabel *>(w) || qobject_cast<const QAbstractButton *>(w)
        || qobject_cast<const QAbstractScrollArea *>(w) || qobject_cast<const QAbstractSlider *>(w)
        || qobject_cast<const QComboBox *>(w) || qobject_cast<const QLineEdit *>(w) || w->inherits("TMMCustomLevel"))
        return true;
    for (const QObject *child : w->children())
        if (child->isWidgetType() && !static_cast<const QWidget *>(child)->isWindow())
            return false;
    return true;
}

QString nameOf(const QWidget *w)
{
    // A label's text is appended so that reports can tell apart controls of the same class.
    QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    if (const auto *label = qobject_cast<const QLabel *>(w); label && !label->text().isEmpty())
        name += QStringLiteral(" \"%1\"").arg(label->text());
    return name;
}

class Collector
{
public:
    explicit Collector(QWidget *window) : m_window(window) {}

    std::vector<Control> controls;

    void collect(QWidget *parent, const QRect &clip)
    {
        for (QObject *object : parent->children()) {
            if (!object->isWidgetType())
                continue;
            auto *w = static_cast<QWidget *>(object);
            // Separate windows are drawn elsewhere, and a hidden widget is skipped together with
            // everything below it.
            if (w->isWindow() || w->isHidden())
                continue;
            const QRect rect(w->mapTo(m_window, QPoint(0, 0)), w->size());
            // The clip shrinks at each level, so a control keeps only the part inside every
            // ancestor.
            const QRect inside = rect & clip;
            Control c;
            c.w = w;
            c.clip = inside;
            c.text = rect;
            if (!isLeaf(w)) {
                // A container is recorded only when it fills its background, since only then does
                // it hide what lies below it. Its children are visited only if part of it is still
                // inside the clip.
                c.cover = w->autoFillBackground();
                if (c.cover)
                    controls.push_back(c);
                if (!inside.isEmpty())
                    collect(w, inside);
                continue;
            }
            if (const auto *label = qobject_cast<const QLabel *>(w)) {
                const bool picture = !label->pixmap().isNull() || !label->picture().isNull();
                c.hasText = !picture && !label->text().isEmpty();
                // A label that shows a pixmap or picture hides what lies below it but has no text
                // to check.
                c.cover = picture || label->autoFillBackground();
                if (c.hasText) {
                    // Measures the caption as drawn inside the label's contents with its alignment
                    // and wrapping. A short caption in a wide label then counts only where its
                    // letters are, and the result is moved into window coordinates.
                    const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
                    const QRect drawn = QFontMetrics(label->font())
                                            .boundingRect(label->contentsRect(), flags, label->text());
                    c.text = drawn.translated(rect.topLeft());
                }
            } else {
                const auto *button = qobject_cast<const QAbstractButton *>(w);
                c.hasText = (button && !button->text().isEmpty()) || qobject_cast<const QAbstractItemView *>(w)
                            || qobject_cast<const QTextEdit *>(w) || qobject_cast<const QPlainTextEdit *>(w)
                            || qobject_cast<const QLineEdit *>(w) || qobject_cast<const QComboBox *>(w);
                c.meter = w->inherits("TMMCustomLevel");
                // Every leaf that is not a label is treated as opaque.
                c.cover = true;
            }
            controls.push_back(c);
        }
    }

    // Whether a is drawn above b: a child above its ancestors, and among
    // siblings (or their ancestors' siblings) the later child above.
    bool above(const QWidget *a, const QWidget *b) const
    {
        const QList<const QWidget *> pa = chain(a);
        const QList<const QWidget *> pb = chain(b);
        qsizetype i = 0;
        // Skips the ancestors both chains share. The first entries that differ are siblings under
        // one parent.
        while (i < pa.size() && i < pb.size() && pa[i] == pb[i])
            ++i;
        if (i == pb.size())
            return true; // b is an ancestor of a
        if (i == pa.size())
            return false;
        const QObjectList &siblings = pa[i]->parentWidget()->children();
        // raise() moves a widget to the end of its parent's children list, so a later index means
        // drawn higher.
        return siblings.indexOf(const_cast<QWidget *>(pa[i])) > siblings.indexOf(const_cast<QWidget *>(pb[i]));
    }

    static bool related(const QWidget *a, const QWidget *b) { return a->isAncestorOf(b) || b->isAncestorOf(a); }

private:
    QList<const QWidget *> chain(const QWidget *w) const
    {
        QList<const QWidget *> out;
        // Builds the path from just below the window down to w. The window itself is not included.
        for (; w && w != m_window; w = w->parentWidget())
            out.prepend(w);
        return out;
    }

    QWidget *m_window;
};

} // namespace

QStringList legibilityProblems(QWidget *window)
{
    Collector collector(window);
    collector.collect(window, QRect(QPoint(0, 0), window->size()));
    const std::vector<Control> &all = collector.controls;

    // The part of a rectangle of c that no cover above c hides.
    const auto uncovered = [&](const Control &c, const QRect &r) {
        QRegion region(r);
        for (const Control &o : all)
            if (o.w != c.w && o.cover && !Collector::related(o.w, c.w) && collector.above(o.w, c.w))
                region -= o.clip;
        return region;
    };

    QStringList problems;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Control &t = all[i];
        if (!t.hasText)
            continue;
        // Only the part of the text inside the clip can be drawn, so only that part is tested
        // against covers.
        const QRect own = t.text & t.clip;
        const QRegion shown = uncovered(t, own);
        if (shown.isEmpty())
            continue; // wholly under a control above it: not drawn
        // This also catches a caption whose measured size is larger than its own label, not just
        // one cut by an ancestor's edge.
        if (!t.clip.contains(t.text))
            problems << QStringLiteral("%1 is cut off at the edge").arg(nameOf(t.w));
        if (shown != QRegion(own)) {
            for (const Control &o : all)
                if (o.w != t.w && o.cover && !Collector::related(o.w, t.w) && collector.above(o.w, t.w)
                    && o.clip.intersects(own))
                    problems << QStringLiteral("%1 is partly hidden under %2").arg(nameOf(t.w), nameOf(o.w));
        }
        for (std::size_t j = 0; j < all.size(); ++j) {
            const Control &o = all[j];
            // Each pair of text controls is checked once, with j > i. Meters are checked against
            // every text control, and related pairs are skipped.
            if (j == i || !(o.meter || (o.hasText && j > i)) || Collector::related(o.w, t.w))
                continue;
            // A meter is compared by its whole visible area, and text by where it is drawn. Both
            // sides first lose whatever covers lie above them.
            const QRegion other = uncovered(o, o.meter ? o.clip : (o.text & o.clip));
            if (!shown.intersected(other).isEmpty())
                problems << QStringLiteral("%1 overlaps %2").arg(nameOf(t.w), nameOf(o.w));
        }
    }
    return problems;
}

} // namespace testutil
