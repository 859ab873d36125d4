/*
 * Builds a test tank on the test drive: a manifest made from the rows, plus a placeholder file for
 * each named file, with media files registered on the fake backend. It also installs a logging
 * answer recorder and the application's window pointers, and the destructor undoes these steps.
 * Tests create the form in the constructor or later through create(). They then drive it with
 * tick(), which fires the form's timer once, and with drain() and finishAudio/finishVideo.
 */
#include "RunnerFixture.h"

#include "platform/AppWindows.h"
#include "platform/TTimer.h"

#include <gtest/gtest.h>
#include "platform/ConfinedPath.h"
#include "platform/WinPath.h"

#include <QCoreApplication>

namespace runner {

QString tank(const QString &relative)
{
    return platform::hostPathString(QStringLiteral("c:\\testtank\\") + relative);
}

Fixture::Fixture(const std::vector<manifest::Row> &rows, bool doCreate)
{
    testutil::clearShown();
    const auto dir = home.driveC() / "testtank";
    testutil::writeFile(dir / "information.xml", manifest::packet(rows));
    std::filesystem::create_directories(home.driveC() / "recording");
    for (const manifest::Row &r : rows) {
        for (const QString &name : {r.filePath, r.font}) {
            // Names starting with "missing" are left uncreated, so tests can make a record fail on
            // a missing file.
            if (name.isEmpty() || name.startsWith(QLatin1String("missing")))
                continue;
            // Hostile names stay uncreated: tests watch what lies outside.
            if (platform::confineName(QStringLiteral("c:\\testtank\\"), name).verdict != platform::PathVerdict::Inside)
                continue;
            const QString host = platform::hostPathString(QStringLiteral("c:\\testtank\\") + name);
            // A file the test wrote beforehand keeps its content.
            if (!std::filesystem::exists(host.toStdString()))
                testutil::writeFile(host.toStdString(), ("text of " + name).toStdString());
            if (name.endsWith(QLatin1String(".mp3")) || name.endsWith(QLatin1String(".wav")))
                fake.addFile(host, 3000);
            if (name.endsWith(QLatin1String(".mp4")))
                fake.addFile(host, 5000, true);
        }
    }
    // Keeps the previous factory so the destructor can restore it; each recorder made here writes
    // its calls into log.
    m_oldFactory = setAnswerRecorderFactory(
        [this](QObject *) -> std::unique_ptr<AnswerRecorder> { return std::make_unique<LoggingRecorder>(log); });
    app::Form3 = &recordings;
    app::Form1 = &mainWindow;
    if (doCreate)
        create();
}

void Fixture::create()
{
    form = new TForm2;
    app::CurrentTestWindow = form;
}

Fixture::~Fixture()
{
    // After a close the form may already be gone, and deleting null does nothing. The drain then
    // runs deletions that teardown posted.
    delete form.data();
    drain();
    app::CurrentTestWindow = nullptr;
    app::Form3 = nullptr;
    app::Form1 = nullptr;
    setAnswerRecorderFactory(std::move(m_oldFactory));
}

void Fixture::tick()
{
    form->timer->fire();
}

void Fixture::drain()
{
    // Five rounds let events posted while handling events run too. Deferred deletes are then sent
    // so a closed window is freed, which tests see as form turning null.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void Fixture::finishAudio()
{
    media::FakeBackend *b = fake.playing(media::BackendPurpose::Audio);
    // On failure the ASSERT returns from this method only, not from the test.
    ASSERT_NE(b, nullptr) << "no audio playing";
    b->finish();
    drain();
}

void Fixture::finishVideo()
{
    media::FakeBackend *b = fake.playing(media::BackendPurpose::Video);
    ASSERT_NE(b, nullptr) << "no video playing";
    b->finish();
    drain();
}

} // namespace runner
