// The recordings window as a screen reader reads it: the list is one item
// per answer, named by the answer's file name.

#include "TestUtil.h"
#include "recordings/Unit3.h"

#include <QAccessible>
#include <QFileSystemModel>
#include <QListView>
#include <gtest/gtest.h>

#include <set>

namespace fs = std::filesystem;

// Writes three answers and a .txt into the recording folder. Through Qt's accessibility layer, the
// list must report the List role with its own name and exactly one ListItem per .wav, named by
// file name.
TEST(RecordingsReaderTest, ListExposesEachAnswerAsOneNamedItem)
{
    testutil::TempDataHome home;
    const fs::path rec = home.driveC() / "recording";
    fs::create_directories(rec);
    const std::set<QString> answers = {QStringLiteral("第1部分_朗读.wav"), QStringLiteral("第2部分_问题1.wav"),
                                       QStringLiteral("第3部分_复述.wav")};
    for (const QString &name : answers)
        testutil::writeFile(rec / name.toStdString(), "RIFF");
    testutil::writeFile(rec / "notes.txt", "not an answer");

    TForm3 form;
    form.show();
    const auto rows = [&] { return form.lst1Model->rowCount(form.lst1->rootIndex()); };
    // The file system model fills its rows in the background, so events are pumped in 10 ms steps,
    // up to 500 times, until three rows show.
    for (int i = 0; i < 500 && rows() != 3; ++i)
        testutil::pump(10);
    ASSERT_EQ(rows(), 3);

    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(form.lst1);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("录音列表"));
    // A set compares names regardless of the order the view lists them in.
    std::set<QString> items;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface *item = list->child(i);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->role(), QAccessible::ListItem) << i;
        items.insert(item->text(QAccessible::Name));
    }
    EXPECT_EQ(list->childCount(), 3) << "one item per answer, not one per file detail";
    EXPECT_EQ(items, answers);
}
