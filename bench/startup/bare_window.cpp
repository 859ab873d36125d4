// The anchors of bench_startup: the barest Qt program that puts a maximised
// window on the screen, built and run exactly as the program is, and with
// --label the same window showing one line of Chinese text, which costs the
// font database and a CJK font before the window can be mapped.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const bool label = argc > 1 && std::strcmp(argv[1], "--label") == 0;
    QWidget window;
    window.setWindowTitle(label ? QStringLiteral("bare Qt window with a label") : QStringLiteral("bare Qt window"));
    window.resize(1024, 708);
    if (label) {
        auto *text = new QLabel(QStringLiteral("英语听说考试模拟练习"), &window);
        text->move(20, 20);
    }
    window.showMaximized();
    return app.exec();
}
