/*
 * Checks that the main form's practice-record link and tray item open a single
 * PracticeHistoryWindow over the program's own store, and that a store that cannot be opened
 * produces one message and no window. Each test swaps in its own opener through
 * history::setStoreOpener and resets it at the end, so no other test sees it.
 */
#include "HistoryFixtures.h"
#include "TestUtil.h"

#include "app/Unit1.h"
#include "history/report/StoreAccess.h"
#include "history/window/PracticeHistoryWindow.h"
#include "ui/ClickLabel.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace historyfixtures;

TEST(MainWindowHistoryTest, LinkAndTrayItemOpenOneWindowOverTheProgramsStoreAndTheButtonsStayPut)
{
    testutil::TempDataHome home;
    QStringList opened;
    // Records every URL asked for and hands back a fresh fillStudent store, so the window should
    // list seven runs.
    history::setStoreOpener([&opened](const QString &url, QString *) -> std::unique_ptr<history::RunSource> {
        opened << url;
        auto source = std::make_unique<MemoryRunSource>();
        fillStudent(*source);
        return source;
    });
    {
        TForm1 form;
        form.show();
        // The link sits under the five buttons, which keep their places.
        ASSERT_NE(form.historyLink, nullptr);
        EXPECT_EQ(form.historyLink->text(), QStringLiteral("练习记录"));
        EXPECT_GE(form.historyLink->geometry().top(), form.RzBitBtn1->geometry().bottom());
        // An exact rectangle is checked so that adding the link cannot move the buttons.
        EXPECT_EQ(form.RzBitBtn1->geometry(), QRect(600, 456, 169, 41));
        EXPECT_TRUE(form.traymenu->actions().contains(form.historyAction));
        EXPECT_EQ(form.historyAction->text(), QStringLiteral("练习记录"));

        form.historyLink->click();
        auto *window = qobject_cast<history::PracticeHistoryWindow *>(form.practiceHistoryWindow());
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->runList->topLevelItemCount(), 7);
        // The program's own store: the empty URL.
        EXPECT_EQ(opened, QStringList{QString()});

        // The tray item brings the same window forward.
        form.historyAction->trigger();
        EXPECT_EQ(form.practiceHistoryWindow(), window);
        // Still one opened URL: the tray item reused the window and did not open the store again.
        EXPECT_EQ(opened.size(), 1);
        window->close();
    }
    history::setStoreOpener({});
}

TEST(MainWindowHistoryTest, StoreThatCannotBeOpenedIsSaidAndNoWindowOpens)
{
    testutil::TempDataHome home;
    testutil::clearShown();
    // The opener fails by filling error and returning null; the form must show that text after its
    // own prefix.
    history::setStoreOpener([](const QString &, QString *error) -> std::unique_ptr<history::RunSource> {
        *error = QStringLiteral("the results store is newer than this program");
        return nullptr;
    });
    {
        TForm1 form;
        // The click handler is called directly, since no window exists for the click to reach.
        form.practiceHistoryClick();
        EXPECT_EQ(form.practiceHistoryWindow(), nullptr);
        ASSERT_EQ(testutil::shownMessages().size(), 1u);
        EXPECT_EQ(testutil::shownMessages()[0].text,
                  QStringLiteral("无法打开练习记录：the results store is newer than this program"));
    }
    history::setStoreOpener({});
    testutil::clearShown();
}
