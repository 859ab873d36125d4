// Takes the README's pictures of the practice records: the window over a
// student's two weeks of practice with one test's chart, the same window as
// a teacher sees a class, and the class report (a PDF; its first page is
// turned into a picture by pdftoppm in scripts/take-history-screenshots).
// Usage: history_screenshots OUTPUT_FOLDER

#include "HistoryFixtures.h"

#include "history/report/ClassPdf.h"
#include "history/report/ClassTable.h"
#include "history/window/PracticeHistoryWindow.h"
#include "platform/AppSetup.h"
#include "ui/Fonts.h"

#include <QApplication>
#include <QDir>
#include <QTreeWidget>

#include <iostream>

using namespace historyfixtures;

int main(int argc, char *argv[])
{
    platform::ensureUtf8Locale();
    QApplication app(argc, argv);
    ui::setupFonts();
    if (argc != 2) {
        std::cerr << "usage: history_screenshots OUTPUT_FOLDER\n";
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));

    MemoryRunSource student;
    fillStudent(student);
    history::PracticeHistoryWindow mine(student);
    mine.setTestFilter(kMockTest);
    mine.selectRun(0);
    mine.selectAnswer(0);
    mine.show();
    app.processEvents();
    if (!mine.grab().save(out.filePath(QStringLiteral("history-window.png"))))
        return 1;

    MemoryRunSource classStore;
    fillClass(classStore);
    history::PracticeHistoryWindow teacher(classStore);
    teacher.selectRun(1);
    teacher.show();
    app.processEvents();
    if (!teacher.grab().save(out.filePath(QStringLiteral("history-window-teacher.png"))))
        return 1;

    history::writeClassPdf(history::buildClassTable(classStore.runs(kMockTest), kMockTest),
                           out.filePath(QStringLiteral("class-report.pdf")), QStringLiteral("全部记录"));
    return 0;
}
