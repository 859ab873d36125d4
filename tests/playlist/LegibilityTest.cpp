// Every window as a reader meets it: no text over text or over a meter in
// any state a run goes through, at the screen sizes students have; names for
// screen readers; Tab order and keys for keyboard-only use.

#include "Legibility.h"
#include "RunnerFixture.h"
#include "about/LinkLabel.h"
#include "about/usabout.h"
#include "app/Pictures.h"
#include "app/Unit1.h"
#include "audio/metering/MMLevel.h"
#include "media/TDSTrackBar.h"
#include "media/TMediaPlayer.h"
#include "package/Unit4.h"
#include "platform/AppWindows.h"
#include "platform/TTimer.h"
#include "recordings/Unit3.h"
#include "ui/ClickLabel.h"
#include "ui/Stacking.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

using manifest::Row;
using runner::Fixture;

namespace {

const QList<QSize> kScreens = {QSize(1024, 708), QSize(1024, 768), QSize(1366, 768), QSize(1920, 1080)};

Row rec(int type, const char *path, const char *desc, const char *hint = "", const char *font = "")
{
    Row r;
    r.itemId = "1";
    r.subItemId = "a";
    r.fileType = QString::number(type);
    r.filePath = QString::fromUtf8(path);
    r.playTime = "0";
    r.playDesc = QString::fromUtf8(desc);
    r.playHint = QString::fromUtf8(hint);
    r.font = QString::fromUtf8(font);
    return r;
}

// One record of every kind, after a first one the tree selects.
std::vector<Row> everyKind()
{
    return {rec(2, "0.txt", "封面"),
            rec(2, "text.txt", "第一部分 朗读短文：请先阅读短文"),
            rec(3, "intro.mp3", "第二部分 角色扮演：听情景介绍"),
            rec(4, "q1.mp3", "第二部分 角色扮演：问题一", "", "q1.txt"),
            rec(5, "准备 0 秒", "第二部分 角色扮演：准备回答问题一"),
            rec(0, "answer.mp3", "", "a1.wav", "key.txt"),
            rec(6, "story.mp4", "第三部分 故事复述：观看短片"),
            rec(1, "retell.mp4", "", "a2.wav")};
}

std::string joined(const QStringList &list)
{
    return list.join(QStringLiteral("\n")).toStdString();
}

// Gives a shown window the size a maximised window has on a screen.
void place(QWidget *window, QSize size)
{
    window->showNormal();
    QCoreApplication::processEvents();
    window->setGeometry(QRect(QPoint(0, 0), size));
    QCoreApplication::processEvents();
}

void pressKey(QWidget *w, Qt::Key key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QCoreApplication::sendEvent(w, &release);
}

// Controls of a window a reader meets: every visible control that is not
// part of another control (the inner parts of lists and text boxes).
QList<QWidget *> readerControls(QWidget *window)
{
    QList<QWidget *> out;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (w->isWindow() || !w->isVisibleTo(window) || w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        bool inner = false;
        for (QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget())
            if (qobject_cast<QAbstractScrollArea *>(p) || qobject_cast<QAbstractSlider *>(p))
                inner = true;
        if (!inner && !qobject_cast<QScrollBar *>(w))
            out << w;
    }
    return out;
}

// Every control has a name; a label that shows nothing yet at least says
// what it is for.
QStringList unnamed(QWidget *window)
{
    QStringList out;
    for (QWidget *w : readerControls(window)) {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        if (!a || !a->isValid()) {
            out << w->objectName() + QStringLiteral(" (no interface)");
            continue;
        }
        if (a->text(QAccessible::Name).isEmpty() && a->text(QAccessible::Description).isEmpty())
            out << w->objectName();
    }
    return out;
}

class LegibilityTest : public ::testing::Test
{
protected:
    void SetUp() override { TForm2::resetRunValues(); }
};

} // namespace

TEST(LegibilityCheck, SeesTextOverTextAndMetersButNotTextWhollyHidden)
{
    QWidget window;
    window.resize(300, 300);
    auto *first = new QLabel(QStringLiteral("正在播音"), &window);
    first->setGeometry(40, 20, 120, 24);
    auto *second = new QLabel(QStringLiteral("考生信息"), &window);
    second->setGeometry(64, 32, 120, 20);
    ASSERT_FALSE(testutil::legibilityProblems(&window).isEmpty()) << "text over text";
    second->move(64, 48);
    EXPECT_TRUE(testutil::legibilityProblems(&window).isEmpty()) << joined(testutil::legibilityProblems(&window));

    // A meter above the lower part of a label cuts its text; a label above
    // a meter draws across the bars.
    auto *meter = new TMMLevel(&window);
    meter->setGeometry(30, 60, 131, 9);
    EXPECT_TRUE(testutil::legibilityProblems(&window).filter(QStringLiteral("partly hidden")).size() == 1)
        << joined(testutil::legibilityProblems(&window));
    second->raise();
    EXPECT_TRUE(testutil::legibilityProblems(&window).filter(QStringLiteral("overlaps")).size() == 1)
        << joined(testutil::legibilityProblems(&window));
    meter->hide();
    EXPECT_TRUE(testutil::legibilityProblems(&window).isEmpty());

    // Labels wholly under a tree are not drawn: nothing to read, nothing
    // in the way.
    auto *tree = new QTreeWidget(&window);
    tree->setGeometry(10, 10, 200, 100);
    EXPECT_TRUE(testutil::legibilityProblems(&window).isEmpty()) << joined(testutil::legibilityProblems(&window));
    tree->lower();
    EXPECT_FALSE(testutil::legibilityProblems(&window).isEmpty()) << "labels drawn over the tree's items";

    // Text running past the window's edge.
    tree->hide();
    second->move(64, 290);
    EXPECT_EQ(testutil::legibilityProblems(&window).filter(QStringLiteral("cut off")).size(), 1);
}

TEST(Stacking, WindowedControlsLieAboveLabelsAndTheLaterLabelAboveTheEarlier)
{
    QWidget parent;
    auto *tree = new QTreeWidget(&parent);
    auto *picture = new QLabel(&parent);
    picture->setPixmap(QPixmap(10, 10));
    auto *label = new QLabel(QStringLiteral("a"), &parent);
    auto *meter = new TMMLevel(&parent);
    auto *late = new QLabel(QStringLiteral("b"), &parent);
    ui::stackControls({tree, picture, label, meter, late});
    const QObjectList order = parent.children();
    EXPECT_EQ(order, (QObjectList{picture, label, late, tree, meter}));

    // Moving below: only when they overlap, and just below the other.
    label->setGeometry(10, 10, 50, 20);
    late->setGeometry(20, 25, 50, 20);
    ui::moveBelow(late, label);
    EXPECT_EQ(late->geometry(), QRect(20, 30, 50, 20));
    ui::moveBelow(late, label);
    EXPECT_EQ(late->geometry(), QRect(20, 30, 50, 20));
}

TEST_F(LegibilityTest, EveryStateOfPracticeAndExamRunsIsLegibleOnEveryScreen)
{
    for (const bool exam : {false, true}) {
        for (const QSize screen : kScreens) {
            SCOPED_TRACE((exam ? "exam " : "practice ") + std::to_string(screen.width()) + "x"
                         + std::to_string(screen.height()));
            TForm2::resetRunValues();
            Fixture f(everyKind(), false);
            TForm1 main;
            app::Form1 = &main;
            main.show();
            exam ? main.RzBitBtn4Click() : main.btn1Click();
            QPointer<TForm2> form = qobject_cast<TForm2 *>(app::CurrentTestWindow);
            ASSERT_TRUE(form);
            f.form = form;
            place(form, screen);
            ASSERT_EQ(form->size(), screen);
            EXPECT_TRUE(testutil::legibilityProblems(form).isEmpty())
                << "at the start\n" << joined(testutil::legibilityProblems(form));
            QStringList seen;
            for (int record = 1; record < 8; ++record) {
                f.tick();
                const QString state = QStringLiteral("kind %1").arg(TForm2::runValues().kind);
                seen << state;
                EXPECT_TRUE(testutil::legibilityProblems(form).isEmpty())
                    << state.toStdString() << "\n" << joined(testutil::legibilityProblems(form));
                if (!exam) {
                    // With the reference answer shown as well.
                    form->RzCheckBox1->click();
                    EXPECT_TRUE(form->answerMemo->isVisible());
                    EXPECT_TRUE(testutil::legibilityProblems(form).isEmpty())
                        << state.toStdString() << " with the answer\n"
                        << joined(testutil::legibilityProblems(form));
                    form->RzCheckBox1->click();
                }
            }
            EXPECT_EQ(seen.size(), 7);
            EXPECT_TRUE(testutil::shownErrors().empty());
            delete form.data();
            app::Form1 = nullptr;
        }
    }
}

TEST_F(LegibilityTest, StatusAndCandidateLabelsBothReadableInExamRunsAndStepLabelClearOfTheMeters)
{
    Fixture f(everyKind(), false);
    TForm1 main;
    app::Form1 = &main;
    main.RzBitBtn4Click();
    QPointer<TForm2> exam = qobject_cast<TForm2 *>(app::CurrentTestWindow);
    ASSERT_TRUE(exam);
    f.form = exam;
    // Under the status text, not through it; the status text lies above the
    // headset picture, the tree and meters above all labels.
    EXPECT_GE(exam->lblUserID->y(), exam->lblHint->geometry().bottom() + 1);
    EXPECT_EQ(exam->lblUserID->x(), 64);
    const QObjectList &order = exam->pnlLeft->children();
    EXPECT_LT(order.indexOf(exam->Image1), order.indexOf(exam->lblHint));
    EXPECT_LT(order.indexOf(exam->lblNext), order.indexOf(exam->treeview1));
    EXPECT_LT(order.indexOf(exam->lblNext), order.indexOf(exam->mlvl2));
    EXPECT_FALSE(exam->lblNext->geometry().intersects(exam->mlvl2->geometry()));
    EXPECT_FALSE(exam->lblNext->geometry().intersects(exam->Labelprior->geometry()));
    EXPECT_FALSE(exam->dclabel->geometry().intersects(exam->lblNext->geometry()));
    // The layout's positions stay where nothing forced a move.
    EXPECT_EQ(exam->Labelprior->pos(), QPoint(39, 351));
    EXPECT_EQ(exam->lblHint->pos(), QPoint(40, 229));
    EXPECT_EQ(exam->mlvl2->pos(), QPoint(38, 380));
    delete exam.data();
    app::Form1 = nullptr;
}

TEST(LegibilityTestWindows, MainWindowKeepsTheButtonsColumnClearAtEverySize)
{
    testutil::TempDataHome home;
    TForm1 main;
    main.show();
    for (const QSize screen : kScreens + QList<QSize>{QSize(800, 600), QSize(2560, 1440)}) {
        SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
        place(&main, screen);
        EXPECT_TRUE(testutil::legibilityProblems(&main).isEmpty()) << joined(testutil::legibilityProblems(&main));
        EXPECT_EQ(main.Btn5->geometry(), QRect(600, 136, 169, 41));
        // The sky changes colour only from top to bottom: anything drawn in
        // the column (with a margin) would break a row's single colour.
        const QImage picture = main.img1->pixmap().toImage();
        ASSERT_EQ(picture.size(), screen);
        int spoilt = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = app::kButtonColumnLeft - 16; x < app::kButtonColumnLeft + app::kButtonColumnWidth + 16; ++x)
                if (picture.pixel(x, y) != picture.pixel(app::kButtonColumnLeft - 16, y))
                    ++spoilt;
        EXPECT_EQ(spoilt, 0);
        // The picture is not empty: the title and the desk set are there.
        int drawn = 0;
        for (int y = 0; y < picture.height(); y += 4)
            for (int x = 0; x < app::kButtonColumnLeft - 24; x += 4)
                if (picture.pixel(x, y) != picture.pixel(app::kButtonColumnLeft - 16, y))
                    ++drawn;
        EXPECT_GT(drawn, 1000);
    }
}

TEST(LegibilityTestWindows, SmallWindowsAreLegibleAndEveryControlHasAName)
{
    testutil::TempDataHome home;
    TForm1 main;
    TForm3 recordings;
    Taboutus about;
    TForm4 install;
    for (QWidget *w : QList<QWidget *>{&main, &recordings, &about, &install}) {
        EXPECT_TRUE(testutil::legibilityProblems(w).isEmpty())
            << w->objectName().toStdString() << "\n" << joined(testutil::legibilityProblems(w));
        EXPECT_TRUE(unnamed(w).isEmpty()) << w->objectName().toStdString() << ": " << joined(unnamed(w));
    }
    // The support line stays inside the About window, just above its edge.
    EXPECT_LE(about.RzLabel2->geometry().bottom(), about.height() - 1);
    EXPECT_GE(about.RzLabel2->y(), about.RzURLLabel1->geometry().bottom());
    // Tab order of the recordings window follows its layout.
    EXPECT_EQ(recordings.Button1->nextInFocusChain(), recordings.RzButton1);
}

TEST_F(LegibilityTest, TestWindowNamesTabOrderAndKeys)
{
    Fixture f(everyKind(), false);
    TForm1 main;
    app::Form1 = &main;
    main.btn1Click();
    QPointer<TForm2> form = qobject_cast<TForm2 *>(app::CurrentTestWindow);
    ASSERT_TRUE(form);
    f.form = form;
    f.tick(); // a text record
    form->RzCheckBox1->setChecked(true);
    form->answerMemo->show();
    EXPECT_TRUE(unnamed(form).isEmpty()) << joined(unnamed(form));
    EXPECT_EQ(form->lbl1->accessibleDescription(), QStringLiteral("标题"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(form->lbl1)->text(QAccessible::Name),
              QStringLiteral("第一部分 朗读短文：请先阅读短文"));

    // Tab visits the controls in the layout's order.
    const QList<QWidget *> order = {form->Button1, form->treeview1, form->Labelprior, form->lblNext,
                                    form->btplay, form->btpause, form->MediaPlayer->button(btPlay),
                                    form->MediaPlayer->button(btPause), form->TrackBar, form->mmoContentMemo,
                                    form->RzCheckBox1, form->answerMemo};
    for (qsizetype i = 1; i < order.size(); ++i) {
        QWidget *next = order[i - 1]->nextInFocusChain();
        while (next != order[i] && next->focusPolicy() == Qt::NoFocus)
            next = next->nextInFocusChain();
        EXPECT_EQ(next, order[i]) << order[i - 1]->objectName().toStdString();
    }
    EXPECT_TRUE(form->mmoContentMemo->tabChangesFocus());

    // The step label works from the keyboard and from a screen reader:
    // during a prompt, Enter on "播放下一项-->" ends it and lets the next
    // record come.
    f.tick(); // a prompt: the tick timer is off while it plays
    ASSERT_FALSE(form->timer->Enabled());
    pressKey(form->lblNext, Qt::Key_Return);
    EXPECT_TRUE(form->timer->Enabled());
    f.tick(); // the next prompt
    ASSERT_FALSE(form->timer->Enabled());
    QAccessibleInterface *link = QAccessible::queryAccessibleInterface(form->lblNext);
    ASSERT_TRUE(link && link->actionInterface());
    EXPECT_EQ(link->role(), QAccessible::Link);
    EXPECT_EQ(link->text(QAccessible::Name), QStringLiteral("播放下一项-->"));
    link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    Fixture::drain();
    EXPECT_TRUE(form->timer->Enabled());

    // Enter on a focused button presses it, as Space does.
    pressKey(form->RzCheckBox1, Qt::Key_Return);
    EXPECT_FALSE(form->RzCheckBox1->isChecked());
    EXPECT_FALSE(form->answerMemo->isVisible());
    EXPECT_TRUE(testutil::shownErrors().empty());
    delete form.data();

    f.recordings.hide();
    main.show();
    pressKey(main.RzBitBtn2, Qt::Key_Enter);
    EXPECT_TRUE(f.recordings.isVisible()) << "Enter on 录音回放 opens the recordings window";
    app::Form1 = nullptr;
}
