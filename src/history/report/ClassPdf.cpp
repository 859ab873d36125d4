/*
 * Writes the class report as a PDF. writeClassPdf builds HTML with the title, a summary line, the
 * student × answer table with its averages row, a histogram and the most-missed words. A
 * QTextDocument then lays this out and prints it through a QPdfWriter. The histogram comes from
 * histogramImage and is registered as a document resource under the URL that the HTML's img tag
 * names. The cell helpers show "—" for a missing score, and scoreCell colours failing scores red.
 */
#include "history/report/ClassPdf.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <stdexcept>

namespace history {

namespace {

QString cell(const std::optional<int> &v) { return v ? QString::number(*v) : QStringLiteral("—"); }
QString cell(const std::optional<double> &v) { return v ? QString::number(*v, 'f', 1) : QStringLiteral("—"); }

// Scores below 60 stand out in the table, as teachers mark them on paper.
QString scoreCell(const std::optional<int> &v)
{
    // Scores of 59 or less turn red, 60 stays black. A missing score shows "—" in black.
    if (v && *v < 60)
        return QStringLiteral("<td align=\"center\" style=\"color:#c00000;\">%1</td>").arg(*v);
    return QStringLiteral("<td align=\"center\">%1</td>").arg(cell(v));
}

} // namespace

QImage histogramImage(const Histogram &h, const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    // For the 600-pixel-high report image the font is 600/24 = 25 px. It is never smaller than 10
    // px.
    font.setPixelSize(std::max(10, size.height() / 24));
    p.setFont(font);
    const int bins = int(h.counts.size());
    // For 1120×600 with a 25 px font: left 80, top 50, bottom 525, right 1095.
    const int left = size.width() / 14, bottom = size.height() - font.pixelSize() * 3, top = font.pixelSize() * 2;
    const int right = size.width() - font.pixelSize();
    // At least 1, so the scaling below never divides by zero when there are no bins or every count
    // is 0.
    const int highest = std::max(1, bins ? *std::max_element(h.counts.cbegin(), h.counts.cend()) : 1);
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(left, bottom, right, bottom);
    p.drawLine(left, top, left, bottom);
    p.drawText(QRect(0, 0, size.width(), top), Qt::AlignCenter, QStringLiteral("总分分布（人数）"));
    // Steps of highest/5, at least 1. When highest is 12 the labels are 0, 2, …, 12; when it is 3
    // they are 0, 1, 2, 3.
    for (int k = 0; k <= highest; k += std::max(1, highest / 5)) {
        const int y = bottom - (bottom - top) * k / highest;
        p.drawText(QRect(0, y - font.pixelSize(), left - 4, 2 * font.pixelSize()), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(k));
    }
    if (bins == 0)
        return image;
    // Slot widths are kept as a double so rounding does not add up across bins. With 10 bins over
    // 1015 px each slot is 101.5 px, and each bar is 2 px in from the left and 4 px narrower than
    // its slot.
    const double slot = double(right - left) / bins;
    for (int i = 0; i < bins; ++i) {
        const int x = left + int(i * slot);
        const int w = int(slot) - 4;
        // The integer division rounds bar heights down, so a count of 0 draws nothing and gets no
        // label.
        const int height = (bottom - top) * h.counts[i] / highest;
        p.fillRect(QRect(x + 2, bottom - height, w, height), QColor(0x3b, 0x6e, 0xa8));
        if (h.counts[i] > 0)
            p.drawText(QRect(x, bottom - height - font.pixelSize() - 4, int(slot), font.pixelSize() + 4),
                       Qt::AlignCenter, QString::number(h.counts[i]));
    }
    // The bins' edges under the axis, as on a ruler.
    for (int i = 0; i <= bins; ++i) {
        // There are bins+1 edges, labelled with i·binWidth rounded: a bin width of 20 gives 0, 20,
        // …, 200.
        const int x = left + int(i * slot);
        p.drawLine(x, bottom, x, bottom + 4);
        p.drawText(QRect(x - int(slot) / 2, bottom + 4, int(slot), font.pixelSize() * 2), Qt::AlignHCenter | Qt::AlignTop,
                   QString::number(qRound(i * h.binWidth)));
    }
    return image;
}

void writeClassPdf(const ClassTable &table, const QString &pdfPath, const QString &period)
{
    QString html = QStringLiteral("<h2>班级成绩报告：%1</h2>").arg(table.testTitle.toHtmlEscaped());
    // rows.size() counts students, while runCount counts every run they made.
    html += QStringLiteral("<p>%1　学生 %2 人，共 %3 次作答；每人取最近一次完成的作答。生成于 %4</p>")
                .arg(period.toHtmlEscaped())
                .arg(table.rows.size())
                .arg(table.runCount)
                .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));

    html += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\">"
                           "<thead><tr style=\"background-color:#dde6f0;\"><th>学号</th><th>姓名</th><th>时间</th>"
                           "<th>次数</th>");
    // An answer without a title is headed "RowID n", with its kind in small type under it.
    for (const AnswerColumn &c : table.columns)
        html += QStringLiteral("<th>%1<br><small>%2</small></th>")
                    .arg((c.title.isEmpty() ? QStringLiteral("RowID %1").arg(c.rowId) : c.title).toHtmlEscaped(),
                         kindText(c.kind));
    html += QStringLiteral("<th>总分</th></tr></thead>");
    for (const StudentRow &row : table.rows) {
        QString when = row.run.started.toLocalTime().toString(QStringLiteral("MM-dd HH:mm"));
        if (row.run.interrupted)
            when += QStringLiteral(" 中断");
        html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td align=\"center\">%4</td>")
                    .arg(row.number.toHtmlEscaped(), row.name.toHtmlEscaped(), when.toHtmlEscaped())
                    .arg(row.attempts);
        for (const auto &s : row.scores)
            html += scoreCell(s);
        html += QStringLiteral("<td align=\"center\"><b>%1</b></td></tr>").arg(cell(row.total()));
    }
    // Four cells before the averages line them up under the answer columns.
    html += QStringLiteral("<tr style=\"background-color:#f0f0f0;\"><td></td><td><b>班级平均</b></td><td></td><td></td>");
    for (const auto &a : table.averages)
        html += QStringLiteral("<td align=\"center\"><b>%1</b></td>").arg(cell(a));
    html += QStringLiteral("<td align=\"center\"><b>%1</b></td></tr></table>").arg(cell(table.averageTotal));

    // The image is drawn at 1120×600 and shown at 560×300, which keeps the bars sharp in the
    // printed PDF.
    html += QStringLiteral("<table width=\"100%\" cellpadding=\"6\"><tr><td width=\"60%\" valign=\"top\">"
                           "<img src=\"histogram://totals\" width=\"560\" height=\"300\"></td>"
                           "<td valign=\"top\"><b>最常漏读的词</b>（漏读的人数）<br>");
    // At most kMissedWordsShown words, taken from the front of missedWords, where buildClassTable
    // has already sorted them by count.
    const int shown = std::min<int>(kMissedWordsShown, int(table.missedWords.size()));
    if (shown == 0)
        html += QStringLiteral("没有评分记录到漏读的词。");
    for (int i = 0; i < shown; ++i)
        html += QStringLiteral("%1　<span style=\"color:#c00000;\">%2</span>　%3<br>")
                    .arg(i + 1)
                    .arg(table.missedWords[i].first.toHtmlEscaped())
                    .arg(table.missedWords[i].second);
    html += QStringLiteral("</td></tr></table><p><small>得分 0–100，由本机语音识别估计；“—”为没有录音或没有评分。"
                           "</small></p>");

    // A file left from an earlier report must not pass for this one when
    // the writer cannot replace it.
    QFile::remove(pdfPath);
    QPdfWriter pdf(pdfPath);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageOrientation(QPageLayout::Landscape);
    pdf.setPageMargins(QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
    pdf.setTitle(QStringLiteral("班级成绩报告：%1").arg(table.testTitle));
    // The font is sized in points, so 300 dpi changes only how fine the output is, not how big the
    // text is.
    pdf.setResolution(300);
    QTextDocument doc;
    QFont text(QStringLiteral("WenQuanYi Micro Hei"));
    // Points, so the text has its size on paper; many answers make it smaller
    // so that a row still fits the page's width.
    text.setPointSizeF(table.columns.size() > 12 ? 7.5 : 9.5);
    doc.setDefaultFont(text);
    // The image is registered under the same URL as the img tag, so the document takes the picture
    // from this resource.
    doc.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("histogram://totals")),
                    histogramImage(totalsHistogram(table), QSize(1120, 600)));
    doc.setHtml(html);
    // QTextDocument::print splits the HTML across as many pages as it needs.
    doc.print(&pdf);
    // print reports no failure by itself, so a missing or empty file is the only sign that the
    // writer could not create it.
    if (!QFileInfo(pdfPath).isFile() || QFileInfo(pdfPath).size() == 0)
        throw std::runtime_error("Cannot create file \"" + pdfPath.toStdString() + "\"");
}

} // namespace history
