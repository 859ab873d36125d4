// Stands for the program in the killed-run test: starts an exam run as the
// test window does, records two answers, says so and waits to be killed.
#include "StoreFixtures.h"
#include "history/store/RunKeeper.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return 2;
    history::RunKeeper keeper(QString(), QString::fromLocal8Bit(argv[1]));
    const std::filesystem::path recordings = argv[2];
    keeper.beginRun({QStringLiteral("exam"), {}, {}}, recordings, argv[3]);
    for (int i = 1; i <= 2; ++i) {
        QFile f(QString::fromStdString((recordings / (i == 1 ? "第1部分_朗读.wav" : "第2部分_问题1.wav")).string()));
        if (!f.open(QIODevice::WriteOnly) || f.write(testutil::waveBytes(9000, i)) != 9000)
            return 1;
    }
    std::puts("recording");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
