/*
 * Lists the WAVE answers below a recordings folder, scores each one on a background thread and
 * shows the results. refresh() matches each answer's relative path against the installed test's
 * answer tasks to get its reference and kind, fills m_entries and the tree in the same order, and
 * starts one worker that scores the files one after another. Each result comes back to the UI
 * thread as a queued call to deliver(), tagged with the refresh's generation so results of an
 * older refresh are dropped. The selected entry is shown as HTML by showSelected(), and the report
 * button writes all entries as a PDF table.
 */
#include "recordings/ScorePanel.h"

#include "platform/ErrorDisplay.h"
#include "platform/RunEvents.h"
#include "recordings/ZipSupport.h"
#include "scoring/RunReferences.h"
#include "scoring/ScoreJson.h"
#include "scoring/ScoringError.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QHeaderView>
#include <QJsonDocument>
#include <QLabel>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

// What the results store keeps of a scored answer.
platform::ScoredAnswer storedScore(const std::filesystem::path &folder, const ScorePanel::Entry &e)
{
    // Copies an entry into the results store's record; details holds the whole score as compact
    // JSON and missedWords the words left out.
    platform::ScoredAnswer a;
    // file is resolved against the recordings folder, while playHint keeps the relative path as
    // listed.
    a.file = scoring::testFilePath(folder, e.file);
    a.playHint = e.file;
    a.title = e.title;
    a.kind = e.score.kind == scoring::TaskKind::Reading     ? QStringLiteral("reading")
             : e.score.kind == scoring::TaskKind::Answering ? QStringLiteral("answering")
                                                            : QStringLiteral("unreferenced");
    a.seconds = e.score.seconds;
    a.score = e.score.score;
    a.details = QString::fromUtf8(QJsonDocument(scoring::toJson(e.score)).toJson(QJsonDocument::Compact));
    for (const std::string &w : e.score.missed)
        a.missedWords << QString::fromStdString(w);
    return a;
}

QString words(const std::vector<std::string> &list)
{
    QStringList out;
    for (const std::string &w : list)
        out << QString::fromStdString(w);
    // Missed words are joined by single spaces for the report's column.
    return out.join(QStringLiteral(" "));
}

QString rateText(const scoring::AnswerScore &s)
{
    // Words per minute is rounded and seconds are given to one decimal: 123.6 and 12.34 become 124
    // and 12.3.
    return QStringLiteral("语速 %1 词/分，超过 1 秒的停顿 %2 次，时长 %3 秒")
        .arg(qRound(s.wordsPerMinute))
        .arg(s.longPauses)
        .arg(s.seconds, 0, 'f', 1);
}

QString kindText(scoring::TaskKind kind)
{
    switch (kind) {
    case scoring::TaskKind::Reading:
        return QStringLiteral("朗读（读出的原文比例）");
    case scoring::TaskKind::Answering:
        return QStringLiteral("回答（说到的参考答案实词比例）");
    case scoring::TaskKind::Unreferenced:
        // Unreferenced, and any value outside the enum, falls through to the text after the
        // switch.
        break;
    }
    return QStringLiteral("无参考答案，只给出语速和停顿");
}

} // namespace

QString scoreHtml(const scoring::AnswerScore &s)
{
    QString html;
    html += QStringLiteral("<p><b>%1</b> %2</p>").arg(s.summary().toHtmlEscaped(), kindText(s.kind));
    // Without a reference text only the summary line and the rate line are written.
    if (!s.reference.isEmpty()) {
        QString text;
        int at = 0;
        for (const scoring::MarkedWord &w : s.words) {
            // Each piece is escaped before it is wrapped in a span, so characters such as < or &
            // in the reference cannot become markup.
            text += s.reference.mid(at, w.start - at).toHtmlEscaped();
            const QString word = s.reference.mid(w.start, w.length).toHtmlEscaped();
            if (w.mark == scoring::WordMark::Missed)
                text += QStringLiteral("<span style=\"color:#d00000;\">%1</span>").arg(word);
            else if (w.mark == scoring::WordMark::Neutral)
                text += QStringLiteral("<span style=\"color:#606060;\">%1</span>").arg(word);
            else
                text += word;
            at = w.start + w.length;
        }
        text += s.reference.mid(at).toHtmlEscaped();
        // Done after escaping, so the inserted line breaks are the only tags added to the
        // reference text.
        text.replace(QChar('\n'), QStringLiteral("<br>"));
        html += QStringLiteral("<p>%1</p>").arg(text);
    }
    html += QStringLiteral("<p>%1</p>").arg(rateText(s));
    return html;
}

ScorePanel::ScorePanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ScorePanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);

    auto *top = new QHBoxLayout;
    btnReport = new QPushButton(QStringLiteral("评分报告"), this);
    btnReport->setObjectName(QStringLiteral("btnReport"));
    btnReport->setFixedSize(96, 33);
    // The click runs writeReport through platform::guarded, so its exceptions go there instead of
    // out of the slot.
    connect(btnReport, &QPushButton::clicked, this, [this] { platform::guarded([this] { btnReportClick(); }); });
    scoreBusy = new QProgressBar(this);
    scoreBusy->setObjectName(QStringLiteral("scoreBusy"));
    scoreBusy->setRange(0, 0); // an indicator without an end while scoring runs
    scoreBusy->setFormat(QStringLiteral("正在评分"));
    scoreBusy->setTextVisible(true);
    scoreBusy->hide();
    top->addWidget(btnReport);
    top->addWidget(scoreBusy, 1);
    layout->addLayout(top);

    scoreList = new QTreeWidget(this);
    scoreList->setObjectName(QStringLiteral("scoreList"));
    scoreList->setHeaderLabels({QStringLiteral("录音"), QStringLiteral("得分")});
    scoreList->setRootIsDecorated(false);
    scoreList->header()->setStretchLastSection(false);
    // The file column takes the spare width and the score column only what its text needs.
    scoreList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    scoreList->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    connect(scoreList, &QTreeWidget::currentItemChanged, this, [this] { showSelected(); });
    // The list and the detail pane share the height in the ratio 2 to 3.
    layout->addWidget(scoreList, 2);

    scorePane = new QTextBrowser(this);
    scorePane->setObjectName(QStringLiteral("scorePane"));
    layout->addWidget(scorePane, 3);

    // Defaults for the save dialog that btnReportClick shows.
    reportSaveDialog.Filter = QStringLiteral("PDF|*.pdf");
    reportSaveDialog.DefaultExt = QStringLiteral("pdf");
    reportSaveDialog.FileName = QStringLiteral("评分报告.pdf");
}

ScorePanel::~ScorePanel()
{
    // The worker thread holds this pointer and posts calls to it, so it is stopped and joined
    // before the members go.
    stopWorker();
}

void ScorePanel::stopWorker()
{
    // The flag is read between files, so the join waits at most for the file being scored.
    if (m_cancel)
        m_cancel->store(true);
    if (m_worker.joinable())
        m_worker.join();
}

void ScorePanel::refresh(const std::filesystem::path &recordingsFolder, const std::filesystem::path &testFolder)
{
    stopWorker();
    // Results of the old run may still be queued; deliver() drops them because their generation no
    // longer matches.
    ++m_generation;
    m_recordingsFolder = recordingsFolder;
    m_entries.clear();
    scoreList->clear();
    scorePane->clear();

    // The answers: every WAVE file below the recordings folder.
    const QString root = zipsupport::toQString(recordingsFolder);
    QStringList files;
    for (QDirIterator it(root, {QStringLiteral("*.wav"), QStringLiteral("*.WAV")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        files << QDir(root).relativeFilePath(it.next());
    // Relative paths use '/', the form the task matching below compares against.
    files.sort();
    files.removeDuplicates();
    m_testName = scoring::testTitle(testFolder);

    std::vector<scoring::AnswerTask> tasks;
    try {
        tasks = scoring::answerTasks(testFolder);
    } catch (const scoring::ScoringError &) {
        // No test installed: answers are scored without references.
    }
    std::vector<scoring::AnswerTask> jobs;
    for (const QString &file : files) {
        scoring::AnswerTask job;
        job.answerFile = file;
        // A task matches when its answer path, with backslashes turned into '/', equals the file's
        // relative path ignoring case, e.g. "Part1\A.wav" matches "part1/a.wav"; the first match
        // wins and the job keeps the file's own spelling. A file matching no task keeps a default
        // task holding only its path.
        for (const scoring::AnswerTask &t : tasks) {
            QString hint = t.answerFile;
            hint.replace(QChar('\\'), QChar('/'));
            if (hint.compare(file, Qt::CaseInsensitive) == 0) {
                job = t;
                job.answerFile = file;
                break;
            }
        }
        // Entry, tree row and job share index i, which deliver() relies on to find the row.
        m_entries.push_back({file, job.title, false, {}, {}});
        auto *item = new QTreeWidgetItem(scoreList, {file, QStringLiteral("…")});
        item->setTextAlignment(1, Qt::AlignCenter);
        jobs.push_back(std::move(job));
    }
    // Counts outstanding results; the busy bar shows while any remain.
    m_pending = int(jobs.size());
    scoreBusy->setVisible(m_pending > 0);
    if (jobs.empty())
        return;

    // A fresh flag per run, with the thread holding its own share of it.
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    const int generation = m_generation;
    m_worker = std::thread([this, jobs = std::move(jobs), recordingsFolder, cancel = m_cancel, generation] {
        // Scores the files in list order, stopping between files once cancelled.
        for (std::size_t i = 0; i < jobs.size() && !cancel->load(); ++i) {
            scoring::AnswerScore score;
            QString error;
            try {
                score = scoring::scoreAnswerFile(scoring::testFilePath(recordingsFolder, jobs[i].answerFile),
                                                 jobs[i].reference, jobs[i].kind);
            } catch (const std::exception &e) {
                // A failure becomes the entry's error text, and scoring goes on with the next
                // file.
                error = QString::fromUtf8(e.what());
            }
            // The panel outlives this thread (its destructor joins it), so
            // the queued call finds it; a stale generation is dropped there.
            QMetaObject::invokeMethod(
                this, [this, generation, i, score, error] { deliver(generation, i, score, error); },
                Qt::QueuedConnection);
        }
    });
}

void ScorePanel::deliver(int generation, std::size_t index, const scoring::AnswerScore &score, const QString &error)
{
    // Drops results of an older refresh and indices beyond the current list.
    if (generation != m_generation || index >= m_entries.size())
        return;
    Entry &e = m_entries[index];
    e.done = true;
    e.score = score;
    e.error = error;
    if (QTreeWidgetItem *item = scoreList->topLevelItem(int(index))) {
        item->setText(1, error.isEmpty() ? score.summary() : QStringLiteral("错误"));
        item->setToolTip(1, error);
    }
    // Clamped so the count never goes below zero.
    m_pending = std::max(0, m_pending - 1);
    scoreBusy->setVisible(m_pending > 0);
    // The scored hook, when set, receives only results without an error.
    if (const auto &keep = platform::runEvents().scored; keep && error.isEmpty())
        keep(storedScore(m_recordingsFolder, e));
    // Redraws the detail pane only when the updated row is the one being shown.
    if (scoreList->currentItem() == scoreList->topLevelItem(int(index)))
        showSelected();
}

void ScorePanel::showSelected()
{
    // With no current item the row is -1, so the pane is cleared.
    const int row = scoreList->indexOfTopLevelItem(scoreList->currentItem());
    if (row < 0 || std::size_t(row) >= m_entries.size()) {
        scorePane->clear();
        return;
    }
    const Entry &e = m_entries[std::size_t(row)];
    // Three states: still scoring, failed with its message escaped, or the full score HTML.
    if (!e.done)
        scorePane->setHtml(QStringLiteral("<p>正在评分……</p>"));
    else if (!e.error.isEmpty())
        scorePane->setHtml(QStringLiteral("<p>无法评分：%1</p>").arg(e.error.toHtmlEscaped()));
    else
        scorePane->setHtml(scoreHtml(e.score));
}

void ScorePanel::writeReport(const QString &pdfPath) const
{
    // The test name falls back to a placeholder when no test was loaded, and is escaped like every
    // text taken from files.
    QString html = QStringLiteral("<h2>评分报告</h2><p>试题：%1<br>日期：%2</p>")
                       .arg((m_testName.isEmpty() ? QStringLiteral("（未装入试题）") : m_testName).toHtmlEscaped(),
                            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    html += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" width=\"100%\">"
                           "<tr><th>录音</th><th>得分</th><th>漏读、漏说的词</th><th>语速（词/分）</th><th>停顿</th></tr>");
    for (const Entry &e : m_entries) {
        QString score = QStringLiteral("未评分"), missed, rate, pauses;
        // A failed entry shows its error text in the missed-words column; an entry not yet scored
        // keeps the placeholder score and empty columns.
        if (e.done && !e.error.isEmpty()) {
            score = QStringLiteral("无法评分");
            missed = e.error;
        } else if (e.done) {
            score = e.score.summary();
            missed = words(e.score.missed);
            rate = QString::number(qRound(e.score.wordsPerMinute));
            pauses = QString::number(e.score.longPauses);
        }
        QString name = e.file.toHtmlEscaped();
        // A matched task's title is shown in small text under the file name.
        if (!e.title.isEmpty())
            name += QStringLiteral("<br><small>%1</small>").arg(e.title.toHtmlEscaped());
        // Missed words are shown in red, in the same colour as in the detail pane.
        html += QStringLiteral("<tr><td>%1</td><td align=\"center\">%2</td><td><span style=\"color:#d00000;\">%3</span>"
                               "</td><td align=\"center\">%4</td><td align=\"center\">%5</td></tr>")
                    .arg(name, score.toHtmlEscaped(), missed.toHtmlEscaped(), rate, pauses);
    }
    html += QStringLiteral("</table><p><small>得分 0–100：朗读题为按顺序读出的原文词数比例，回答题为说到的参考答案"
                           "实词比例；由本机语音识别估计，仅供练习参考。</small></p>");

    QPdfWriter pdf(pdfPath);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    pdf.setTitle(QStringLiteral("评分报告"));
    pdf.setResolution(300);
    QTextDocument doc;
    // Sizes in points, so the text has its size on paper whatever the
    // window's font is measured in.
    QFont text = font();
    text.setPointSizeF(10.5);
    doc.setDefaultFont(text);
    doc.setHtml(html);
    doc.print(&pdf);
    // Printing reports no failure, so the file's presence and non-empty size are checked, and a
    // failure is thrown to the caller.
    if (!QFileInfo(pdfPath).isFile() || QFileInfo(pdfPath).size() == 0)
        throw std::runtime_error("Cannot create file \"" + pdfPath.toStdString() + "\"");
}

void ScorePanel::btnReportClick()
{
    // Cancelling the dialog writes nothing; otherwise FileName holds the chosen path.
    if (!reportSaveDialog.Execute(window()))
        return;
    writeReport(reportSaveDialog.FileName);
}
