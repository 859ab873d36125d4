/*
 * Builds and drives the practice-record window over a RunSource. reload reads every run into
 * m_all; fillFilters and fillRuns filter them in memory into m_listed, whose order matches the
 * rows of runList; fillAnswers, showAnswer and drawChart then show the selected run's answers, one
 * answer's detail and a score chart. selectedRun and selectedAnswer map the current tree items
 * back into m_listed and the run's answers by row, so those lists and the trees must be rebuilt
 * together. Each fill blocks the signals of the widget it rebuilds and calls the next step itself,
 * so one change runs the chain once. Playback copies an answer's checked bytes into a file in a
 * temporary folder.
 */
#include "history/window/PracticeHistoryWindow.h"

#include "history/report/ClassTable.h"
#include "media/TMediaPlayer.h"
#include "platform/Dialogs.h"
#include "platform/ErrorDisplay.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTimeAxis>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QSet>
#include <QShowEvent>
#include <QSplitter>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>

namespace history {

namespace {

const QString kCaption = QStringLiteral("练习记录");

// A missing score shows as a dash rather than a number.
QString scoreText(const std::optional<int> &v) { return v ? QString::number(*v) : QStringLiteral("—"); }

// Follows the same split as answerHtml: an answer with a score shows it; no score and no details
// means not yet scored, unless the kind is "unreferenced"; any other unscored answer shows a dash.
QString answerScoreText(const AnswerRecord &a)
{
    if (a.score)
        return QString::number(*a.score);
    if (a.details.isEmpty())
        return a.kind == QLatin1String("unreferenced") ? QStringLiteral("—") : QStringLiteral("未评分");
    return QStringLiteral("—");
}

// Converts to local time before formatting, so the list shows the machine's own date and time
// whatever time spec the stored value carries.
QString dateText(const QDateTime &t) { return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")); }

// Runs with neither number nor name get unregisteredStudent()'s text; otherwise the trim drops the
// stray space when one half is empty, e.g. number "" and name "Li" give "Li".
QString studentText(const RunRecord &run)
{
    if (run.studentNumber.isEmpty() && run.studentName.isEmpty())
        return unregisteredStudent();
    return QStringLiteral("%1 %2").arg(run.studentNumber, run.studentName).trimmed();
}

} // namespace

QString answerHtml(const AnswerRecord &a)
{
    // Falls back to playHint when the answer has no title; both are HTML-escaped because they come
    // from stored data, and seconds are shown with one decimal.
    QString html = QStringLiteral("<p><b>%1</b>　%2　%3 秒</p>")
                       .arg((a.title.isEmpty() ? a.playHint : a.title).toHtmlEscaped(), kindText(a.kind))
                       .arg(a.seconds, 0, 'f', 1);
    // The same test as answerScoreText: empty details and a kind other than "unreferenced" means
    // not yet scored; anything else unscored means the task has no reference answer.
    if (!a.score) {
        html += a.details.isEmpty() && a.kind != QLatin1String("unreferenced")
                    ? QStringLiteral("<p>这个录音还没有评分。</p>")
                    : QStringLiteral("<p>这道题没有参考答案，不评分。</p>");
        return html;
    }
    html += QStringLiteral("<p>得分：<b>%1</b></p>").arg(*a.score);
    if (a.missedWords.isEmpty()) {
        html += QStringLiteral("<p>没有漏掉的词。</p>");
    } else {
        QStringList words;
        // Each missed word is escaped on its own and the words are joined with an ideographic
        // space inside one red span.
        for (const QString &w : a.missedWords)
            words << w.toHtmlEscaped();
        html += QStringLiteral("<p>漏掉的词（%1 个）：<br><span style=\"color:#d00000;\">%2</span></p>")
                    .arg(a.missedWords.size())
                    .arg(words.join(QStringLiteral("　")));
    }
    // Text that is not a JSON object gives an empty object here, so the rate line is simply left
    // out; a missing "long_pauses" reads as 0.
    const QJsonObject details = QJsonDocument::fromJson(a.details.toUtf8()).object();
    if (details.contains(QStringLiteral("words_per_minute")))
        html += QStringLiteral("<p>语速 %1 词/分，超过 1 秒的停顿 %2 次</p>")
                    .arg(qRound(details.value(QStringLiteral("words_per_minute")).toDouble()))
                    .arg(details.value(QStringLiteral("long_pauses")).toInt());
    return html;
}

PracticeHistoryWindow::PracticeHistoryWindow(RunSource &source, QWidget *parent)
    : QWidget(parent, Qt::Window), m_source(source)
{
    build();
}

// m_owned is declared before m_source, so it is set first and m_source can bind to *m_owned;
// swapping the two members would bind the reference through an empty pointer.
PracticeHistoryWindow::PracticeHistoryWindow(std::unique_ptr<RunSource> source, QWidget *parent)
    : QWidget(parent, Qt::Window), m_owned(std::move(source)), m_source(*m_owned)
{
    build();
}

// Members, m_playDir among them, are destroyed after this body but before the QWidget base deletes
// child widgets such as player, so the close has to happen here.
PracticeHistoryWindow::~PracticeHistoryWindow()
{
    // The player lets go of the file before the folder goes.
    if (player)
        player->Close();
}

// Trimmed number and name are joined by the unit separator, so "12"+"3" and "1"+"23" stay
// different keys and "12 " matches "12". A run with both empty gets "\x1f", which is never the
// empty key that means every student.
QString PracticeHistoryWindow::studentKey(const RunRecord &run)
{
    return run.studentNumber.trimmed() + u'\x1f' + run.studentName.trimmed();
}

// Every widget is parented to the window. Signal handlers go through platform::guarded, and reload
// runs last because the fills dereference all of these widgets.
void PracticeHistoryWindow::build()
{
    setObjectName(QStringLiteral("PracticeHistory"));
    setWindowTitle(kCaption);
    setAccessibleName(kCaption);
    resize(1000, 720);

    auto *top = new QHBoxLayout;
    auto *testLabel = new QLabel(QStringLiteral("试题："), this);
    testFilter = new QComboBox(this);
    testFilter->setObjectName(QStringLiteral("testFilter"));
    testFilter->setAccessibleName(QStringLiteral("试题"));
    testFilter->setMinimumWidth(220);
    testLabel->setBuddy(testFilter);
    studentFilterLabel = new QLabel(QStringLiteral("学生："), this);
    studentFilter = new QComboBox(this);
    studentFilter->setObjectName(QStringLiteral("studentFilter"));
    studentFilter->setAccessibleName(QStringLiteral("学生"));
    studentFilter->setMinimumWidth(160);
    studentFilterLabel->setBuddy(studentFilter);
    btnPlay = new QPushButton(QStringLiteral("播放录音"), this);
    btnPlay->setObjectName(QStringLiteral("btnPlay"));
    btnDelete = new QPushButton(QStringLiteral("删除记录"), this);
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    btnRefresh = new QPushButton(QStringLiteral("刷新"), this);
    btnRefresh->setObjectName(QStringLiteral("btnRefresh"));
    top->addWidget(testLabel);
    top->addWidget(testFilter);
    top->addSpacing(12);
    top->addWidget(studentFilterLabel);
    top->addWidget(studentFilter);
    top->addStretch(1);
    top->addWidget(btnRefresh);
    top->addWidget(btnDelete);

    runList = new QTreeWidget(this);
    runList->setObjectName(QStringLiteral("runList"));
    runList->setAccessibleName(QStringLiteral("练习记录列表"));
    runList->setRootIsDecorated(false);
    runList->setAlternatingRowColors(true);
    runList->setSelectionMode(QAbstractItemView::SingleSelection);

    answerList = new QTreeWidget(this);
    answerList->setObjectName(QStringLiteral("answerList"));
    answerList->setAccessibleName(QStringLiteral("录音列表"));
    answerList->setRootIsDecorated(false);
    answerList->setHeaderLabels({QStringLiteral("题目"), QStringLiteral("题型"), QStringLiteral("时长"),
                                 QStringLiteral("得分")});
    answerList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    answerList->header()->setStretchLastSection(false);

    answerPane = new QTextBrowser(this);
    answerPane->setObjectName(QStringLiteral("answerPane"));
    answerPane->setAccessibleName(QStringLiteral("评分详情"));

    player = new TMediaPlayer(this);
    player->setObjectName(QStringLiteral("player"));

    auto *answerColumn = new QWidget(this);
    auto *answerLayout = new QVBoxLayout(answerColumn);
    answerLayout->setContentsMargins(0, 0, 0, 0);
    answerLayout->addWidget(answerList, 1);
    auto *playRow = new QHBoxLayout;
    playRow->addWidget(btnPlay);
    playRow->addWidget(player);
    playRow->addStretch(1);
    answerLayout->addLayout(playRow);

    auto *answers = new QSplitter(Qt::Horizontal, this);
    answers->addWidget(answerColumn);
    answers->addWidget(answerPane);
    answers->setStretchFactor(0, 3);
    answers->setStretchFactor(1, 2);

    chartView = new QChartView(this);
    chartView->setObjectName(QStringLiteral("chartView"));
    chartView->setAccessibleName(QStringLiteral("得分变化图"));
    chartView->setRenderHint(QPainter::Antialiasing);
    chartView->setMinimumHeight(220);

    auto *split = new QSplitter(Qt::Vertical, this);
    split->addWidget(runList);
    split->addWidget(answers);
    split->addWidget(chartView);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    split->setStretchFactor(2, 3);

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(split, 1);
    layout->addWidget(statusLabel);

    // A filter change rebuilds the run list; a run change rebuilds the answers; an answer change
    // refreshes the detail pane. Activating an answer plays it like the button does.
    connect(testFilter, &QComboBox::currentIndexChanged, this, [this] { platform::guarded([this] { fillRuns(); }); });
    connect(studentFilter, &QComboBox::currentIndexChanged, this,
            [this] { platform::guarded([this] { fillRuns(); }); });
    connect(runList, &QTreeWidget::currentItemChanged, this, [this] { platform::guarded([this] { fillAnswers(); }); });
    connect(answerList, &QTreeWidget::currentItemChanged, this,
            [this] { platform::guarded([this] { showAnswer(); }); });
    connect(answerList, &QTreeWidget::itemActivated, this, [this] { platform::guarded([this] { btnPlayClick(); }); });
    connect(btnPlay, &QPushButton::clicked, this, [this] { platform::guarded([this] { btnPlayClick(); }); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { platform::guarded([this] { btnDeleteClick(); }); });
    connect(btnRefresh, &QPushButton::clicked, this, [this] { platform::guarded([this] { reload(); }); });

    reload();
}

// Only shows issued by the program reload; a spontaneous show from the window system, such as
// restoring a minimised window, keeps the current list and selection.
void PracticeHistoryWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Runs finished since the window was last open appear without a click.
    if (!event->spontaneous())
        reload();
}

// Playback stops when the program hides or closes the window, not when the window system hides it,
// e.g. on minimising.
void PracticeHistoryWindow::hideEvent(QHideEvent *event)
{
    if (player && !event->spontaneous())
        player->Close();
    QWidget::hideEvent(event);
}

void PracticeHistoryWindow::reload()
{
    // The error is read at once so that no later call to the source can replace it before it is
    // shown.
    m_all = m_source.runs();
    const QString error = m_source.error();
    // The student columns and the student count appear as soon as any run has a non-blank number
    // or name.
    m_classRuns = std::any_of(m_all.cbegin(), m_all.cend(), [](const RunRecord &r) {
        return !r.studentNumber.trimmed().isEmpty() || !r.studentName.trimmed().isEmpty();
    });
    fillFilters();
    fillRuns();
    // Set after fillRuns, which always writes its run count into the same label and would
    // otherwise hide the error.
    if (!error.isEmpty())
        statusLabel->setText(QStringLiteral("无法读取练习记录：%1").arg(error));
}

// Remembers the chosen test and student, refills both boxes from m_all, then restores those
// choices where they still exist. Signals are blocked so clearing and refilling do not run
// fillRuns for every change; reload calls it once afterwards.
void PracticeHistoryWindow::fillFilters()
{
    const QString test = testFilter->currentData().toString();
    const QString student = studentFilter->currentData().toString();
    const QSignalBlocker b1(testFilter), b2(studentFilter);

    testFilter->clear();
    testFilter->addItem(QStringLiteral("全部试题"), QString());
    // Titles are deduplicated before sorting, so a test with many runs has one entry.
    QStringList titles;
    for (const RunRecord &r : m_all)
        if (!titles.contains(r.testTitle))
            titles << r.testTitle;
    titles.sort(Qt::CaseInsensitive);
    for (const QString &t : titles)
        testFilter->addItem(t, t);
    // findData gives -1 when the old title is gone; max turns that into 0, the "every test" entry.
    testFilter->setCurrentIndex(std::max(0, testFilter->findData(test)));

    studentFilter->clear();
    studentFilter->addItem(QStringLiteral("全部学生"), QString());
    // Pointers into m_all, which does not change until this function returns; the first run seen
    // for each key supplies that student's text.
    QList<const RunRecord *> students;
    QSet<QString> seen;
    for (const RunRecord &r : m_all)
        if (!seen.contains(studentKey(r))) {
            seen.insert(studentKey(r));
            students << &r;
        }
    // Sorted by the shown text in the user's locale, not by key.
    std::sort(students.begin(), students.end(), [](const RunRecord *a, const RunRecord *b) {
        return studentText(*a).localeAwareCompare(studentText(*b)) < 0;
    });
    for (const RunRecord *r : students)
        studentFilter->addItem(studentText(*r), studentKey(*r));
    studentFilter->setCurrentIndex(std::max(0, studentFilter->findData(student)));
    // One student's own store has nothing to choose between.
    const bool severalStudents = students.size() > 1;
    // Hidden with one student because that student's entry and "every student" list the same runs;
    // the restored choice still applies while hidden.
    studentFilter->setVisible(severalStudents);
    studentFilterLabel->setVisible(severalStudents);
}

// Signals are not blocked here, so a change of index runs fillRuns through the connection. A title
// not in the box selects "every test".
void PracticeHistoryWindow::setTestFilter(const QString &testTitle)
{
    testFilter->setCurrentIndex(std::max(0, testFilter->findData(testTitle)));
}

void PracticeHistoryWindow::setStudentFilter(const QString &key)
{
    studentFilter->setCurrentIndex(std::max(0, studentFilter->findData(key)));
}

// Rebuilds m_listed from m_all in m_all's order, then the run list, answers, chart and status. The
// signal blocker keeps selectRun from triggering fillAnswers while the tree is half built;
// fillAnswers is called once by hand instead.
void PracticeHistoryWindow::fillRuns()
{
    const QString test = testFilter->currentData().toString();
    const QString student = studentFilter->currentData().toString();
    // selectedRun reads m_listed, so the id must be taken before m_listed is cleared.
    const QUuid selected = selectedRun() ? selectedRun()->id : QUuid();

    m_listed.clear();
    for (const RunRecord &r : m_all)
        if ((test.isEmpty() || r.testTitle == test) && (student.isEmpty() || studentKey(r) == student))
            m_listed << r;

    const QSignalBlocker blocker(runList);
    runList->clear();
    QStringList header;
    if (m_classRuns)
        header << QStringLiteral("学号") << QStringLiteral("姓名");
    header << QStringLiteral("日期") << QStringLiteral("试题") << QStringLiteral("模式") << QStringLiteral("录音")
           << QStringLiteral("总分") << QStringLiteral("平均分");
    runList->setHeaderLabels(header);
    // Index of the test-title column: 3 after number, name and date, otherwise 1 after date. This
    // column stretches.
    const int titleColumn = m_classRuns ? 3 : 1;
    for (const RunRecord &r : m_listed) {
        QStringList cells;
        if (m_classRuns)
            cells << r.studentNumber << r.studentName;
        const auto mean = meanScore(r);
        cells << dateText(r.started) << r.testTitle
              << modeText(r.mode) + (r.interrupted ? QStringLiteral("（中断）") : QString())
              << QString::number(r.answers.size()) << scoreText(r.total())
              << (mean ? QString::number(*mean, 'f', 1) : QStringLiteral("—"));
        auto *item = new QTreeWidgetItem(runList, cells);
        // Columns after the title are centred. With students that is columns 4 to 7 (mode,
        // answers, total, mean); without, columns 2 to 5.
        for (int c = titleColumn + 1; c < cells.size(); ++c)
            item->setTextAlignment(c, Qt::AlignCenter);
    }
    runList->header()->setStretchLastSection(false);
    runList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    runList->header()->setSectionResizeMode(titleColumn, QHeaderView::Stretch);

    // The previously selected run keeps the selection if it is still listed; otherwise row 0 is
    // selected, and -1 only when the list is empty.
    int row = 0;
    for (int i = 0; i < m_listed.size(); ++i)
        if (m_listed[i].id == selected)
            row = i;
    selectRun(m_listed.isEmpty() ? -1 : row);
    fillAnswers();
    drawChart();

    int students = 0;
    QSet<QString> seen;
    for (const RunRecord &r : m_listed)
        if (!seen.contains(studentKey(r))) {
            seen.insert(studentKey(r));
            ++students;
        }
    // Counts distinct student keys among the listed runs, so the count follows the filters.
    statusLabel->setText(m_classRuns ? QStringLiteral("%1 名学生，%2 次作答").arg(students).arg(m_listed.size())
                                     : QStringLiteral("%1 次作答").arg(m_listed.size()));
    btnDelete->setEnabled(!m_listed.isEmpty());
}

void PracticeHistoryWindow::selectRun(int row)
{
    // A row past the end gives no item from topLevelItem, which clears the selection as -1 does.
    runList->setCurrentItem(row >= 0 ? runList->topLevelItem(row) : nullptr);
}

void PracticeHistoryWindow::selectAnswer(int row)
{
    answerList->setCurrentItem(row >= 0 ? answerList->topLevelItem(row) : nullptr);
}

const RunRecord *PracticeHistoryWindow::selectedRun() const
{
    // Rows map to m_listed because fillRuns adds one item per run in m_listed order. The pointer
    // is valid only until the next fillRuns rebuilds m_listed.
    const QTreeWidgetItem *item = runList->currentItem();
    if (!item)
        return nullptr;
    const int row = runList->indexOfTopLevelItem(const_cast<QTreeWidgetItem *>(item));
    return row >= 0 && row < m_listed.size() ? &m_listed[row] : nullptr;
}

const AnswerRecord *PracticeHistoryWindow::selectedAnswer() const
{
    const RunRecord *run = selectedRun();
    const QTreeWidgetItem *item = answerList->currentItem();
    if (!run || !item)
        return nullptr;
    // Answer rows follow run->answers in order, as fillAnswers adds them.
    const int row = answerList->indexOfTopLevelItem(const_cast<QTreeWidgetItem *>(item));
    return row >= 0 && row < run->answers.size() ? &run->answers[row] : nullptr;
}

void PracticeHistoryWindow::fillAnswers()
{
    // Blocking the tree keeps clear() and selectAnswer from calling showAnswer on their own; it is
    // called once at the end. The first answer is selected when there is one.
    const QSignalBlocker blocker(answerList);
    answerList->clear();
    const RunRecord *run = selectedRun();
    if (run)
        for (const AnswerRecord &a : run->answers) {
            auto *item = new QTreeWidgetItem(
                answerList, {a.title.isEmpty() ? a.playHint : a.title, kindText(a.kind),
                             QStringLiteral("%1 秒").arg(a.seconds, 0, 'f', 1), answerScoreText(a)});
            item->setTextAlignment(3, Qt::AlignCenter);
        }
    selectAnswer(answerList->topLevelItemCount() ? 0 : -1);
    showAnswer();
}

void PracticeHistoryWindow::showAnswer()
{
    const AnswerRecord *a = selectedAnswer();
    answerPane->setHtml(a ? answerHtml(*a) : QString());
    // Play is enabled only while an answer is selected.
    btnPlay->setEnabled(a != nullptr);
}

void PracticeHistoryWindow::drawChart()
{
    const QString test = testFilter->currentData().toString();
    // With no test chosen there is one line per test; with one test chosen there is one line per
    // kind of task.
    m_series = test.isEmpty() ? seriesByTest(m_listed) : seriesByKind(m_listed);
    QSet<QString> students;
    for (const RunRecord &r : m_listed)
        students.insert(studentKey(r));
    // More than one student key among the listed runs switches to one point per local day.
    const bool classTrend = students.size() > 1;
    if (classTrend)
        m_series = dailyMeans(m_series);

    auto *chart = new QChart;
    QString title = test.isEmpty() ? QStringLiteral("各试题的平均得分") : QStringLiteral("%1：各题型的平均得分").arg(test);
    if (classTrend)
        title += QStringLiteral("（全班每日平均）");
    chart->setTitle(title);
    chart->legend()->setAlignment(Qt::AlignRight);
    auto *x = new QDateTimeAxis;
    x->setFormat(QStringLiteral("MM-dd"));
    x->setTitleText(QStringLiteral("日期"));
    auto *y = new QValueAxis;
    y->setRange(0, 100);
    y->setTickCount(6);
    y->setLabelFormat(QStringLiteral("%d"));
    y->setTitleText(QStringLiteral("得分"));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    // The range needed for the axis is gathered while the points are added.
    QDateTime first, last;
    for (const ScoreSeries &s : m_series) {
        auto *line = new QLineSeries;
        line->setName(s.name);
        line->setPointsVisible(true);
        for (const ScorePoint &p : s.points) {
            line->append(double(p.when.toMSecsSinceEpoch()), p.score);
            if (!first.isValid() || p.when < first)
                first = p.when;
            if (!last.isValid() || p.when > last)
                last = p.when;
        }
        chart->addSeries(line);
        line->attachAxis(x);
        line->attachAxis(y);
    }
    // Whole days, so that each tick stands at a midnight and its date
    // labels the points to its right.
    const QDate from = first.isValid() ? first.toLocalTime().date() : QDate::currentDate().addDays(-7);
    const QDate to = last.isValid() ? last.toLocalTime().date().addDays(1) : QDate::currentDate().addDays(1);
    const qint64 days = from.daysTo(to);
    // One tick per midnight when that gives 8 or fewer. Otherwise the code looks for n ticks (8
    // down to 4) whose n-1 gaps divide the days evenly, e.g. 30 days give 7 ticks 5 days apart;
    // when none fit, such as for 11 days, it falls back to 6 ticks. The empty case gives 8 days
    // and 5 ticks two days apart.
    int ticks = int(days) + 1;
    if (ticks > 8) {
        ticks = 6;
        for (int n = 8; n >= 4; --n)
            if (days % (n - 1) == 0) {
                ticks = n;
                break;
            }
    }
    x->setRange(from.startOfDay(), to.startOfDay());
    x->setTickCount(ticks);
    // setChart releases the previous chart without deleting it, so it is deleted here after the
    // swap.
    QChart *old = chartView->chart();
    chartView->setChart(chart);
    delete old;
}

void PracticeHistoryWindow::btnPlayClick()
{
    const RunRecord *run = selectedRun();
    const AnswerRecord *a = selectedAnswer();
    if (!run || !a)
        return;
    // An empty result means the bytes are not kept; when the answer has a stored SHA-256, the
    // bytes must match it before they are written to disk.
    const QByteArray bytes = m_source.answerBytes(run->id, a->rowId);
    if (bytes.isEmpty()) {
        platform::messageBox(this, QStringLiteral("这个录音没有保存在练习记录中。"), kCaption,
                             platform::MsgIcon::Information);
        return;
    }
    if (!a->sha256.isEmpty() && QCryptographicHash::hash(bytes, QCryptographicHash::Sha256) != a->sha256) {
        platform::messageBox(this, QStringLiteral("这个录音已损坏（内容与保存时不符），不能播放。"), kCaption,
                             platform::MsgIcon::Warning);
        return;
    }
    // The player lets go of the last answer before its file is replaced.
    player->Close();
    // Every answer is written to the same file name, truncated first; a short write or a failed
    // flush throws rather than playing a partial file.
    if (!m_playDir.isValid())
        throw std::runtime_error("Cannot create a temporary folder for playback");
    const QString path = QDir(m_playDir.path()).filePath(QStringLiteral("answer.wav"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() || !f.flush())
        throw std::runtime_error("Cannot create file \"" + path.toStdString() + "\"");
    f.close();
    player->FileName = path;
    player->Open();
    player->Play();
}

void PracticeHistoryWindow::btnDeleteClick()
{
    // The question names the answer count, date, test and mode, with the student in front in a
    // class view, so the teacher can tell which run will be deleted.
    const RunRecord *run = selectedRun();
    if (!run)
        return;
    QString what = QStringLiteral("%1　%2　%3").arg(dateText(run->started), run->testTitle, modeText(run->mode));
    if (m_classRuns)
        what = studentText(*run) + QStringLiteral("　") + what;
    if (platform::messageBox(this,
                             QStringLiteral("要删除这次作答的记录和它的 %1 个录音吗？\n%2\n删除后不能恢复。")
                                 .arg(run->answers.size())
                                 .arg(what),
                             kCaption, platform::MsgIcon::Question, platform::MsgButtons::YesNo)
        != platform::MsgResult::Yes)
        return;
    // Stops playback before the run goes, since the file being played may be an answer of this
    // run.
    player->Close();
    // run points into m_listed, so the id is copied before the store call and nothing later relies
    // on the pointer.
    const QUuid id = run->id;
    // On failure the list is left as it is and the source's error is shown. On success reload
    // rebuilds everything, and the selection falls to the first row because the deleted id is no
    // longer listed.
    if (!m_source.removeRun(id)) {
        platform::messageBox(this, QStringLiteral("删除失败：%1").arg(m_source.error()), kCaption,
                             platform::MsgIcon::Warning);
        return;
    }
    reload();
}

} // namespace history
