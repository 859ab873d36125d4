// The anchor of bench_startup: the barest Qt program that puts a maximised
// window on the screen, built and run exactly as the program is.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare Qt window"));
    window.resize(1024, 708);
    window.showMaximized();
    return app.exec();
}
