/*
 * Tests for the library loader that opens a shared library only on first use. A missing library or
 * function yields null symbols and a single report through the failure reporter, which
 * `ReportedFailures` captures for the length of a test. A library that is present hands out the
 * same addresses as the one the program would link. Eight threads racing on first use must load
 * once and report once. The last test runs `readelf -d` on each built program to check that no
 * library in the lazy list appears as a `NEEDED` entry.
 */
#include "dynlibs/LazyLibrary.h"

#include <gtest/gtest.h>

#include <portaudio.h>
#include <zlib.h>

#include <QFile>
#include <QProcess>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Collects what the libraries report, for the length of a test.
class ReportedFailures
{
public:
    // Installs a reporter that captures `this`, and the destructor clears it again. Each test
    // therefore builds this object before any library it watches, so that it outlives every
    // report. The lambda may run on any thread that triggers a load, which is why it takes the
    // mutex.
    ReportedFailures()
    {
        dynlibs::setFailureReporter([this](const QString &text) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_texts << text;
        });
    }
    ~ReportedFailures() { dynlibs::setFailureReporter({}); }

    // Returns a copy taken under the lock, so a test can read it while other threads may still be
    // reporting.
    [[nodiscard]] QStringList texts()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }

private:
    std::mutex m_mutex;
    QStringList m_texts;
};

} // namespace

TEST(LazyLibraryTest, MissingLibraryGivesNoFunctionsAndIsReportedOnceInBothLanguages)
{
    ReportedFailures reported;
    // Only one report is expected even though two lookups fail below. The expected text includes
    // the loader's own message for a missing file as its last argument.
    dynlibs::LazyLibrary library("libquenvar-absent.so.7", "播放音频和视频", "play audio and video");
    EXPECT_FALSE(library.available());
    EXPECT_EQ(library.symbol("mpv_create"), nullptr);
    EXPECT_EQ(library.symbol("mpv_initialize"), nullptr);
    const QStringList texts = reported.texts();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(texts[0], dynlibs::failureText("libquenvar-absent.so.7", "播放音频和视频", "play audio and video",
                                             "libquenvar-absent.so.7: cannot open shared object file: "
                                             "No such file or directory"));
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral("无法载入程序库 libquenvar-absent.so.7，不能播放音频和视频。")));
    EXPECT_TRUE(texts[0].contains(QStringLiteral("could not be loaded, so the program cannot play audio and video.")));
}

TEST(LazyLibraryTest, PresentLibraryGivesItsFunctionsAndNamesAMissingOne)
{
    ReportedFailures reported;
    dynlibs::LazyLibrary library("libz.so.1", "压缩", "compress");
    // `function<T>` gives the symbol already cast to the pointer type named in the template
    // argument.
    const auto version = library.function<const char *(*)()>("zlibVersion");
    ASSERT_NE(version, nullptr);
    // The same library the program would link: its version string.
    EXPECT_STREQ(version(), zlibVersion());
    EXPECT_TRUE(reported.texts().isEmpty());

    // Two different functions are missing, yet the test expects a single report, and the text must
    // name the function.
    EXPECT_EQ(library.symbol("quenvar_no_such_function"), nullptr);
    EXPECT_EQ(library.symbol("quenvar_no_such_function_either"), nullptr);
    const QStringList texts = reported.texts();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].contains(QStringLiteral("quenvar_no_such_function"))) << texts[0].toStdString();
    // A function found before the failure stays usable.
    EXPECT_NE(library.symbol("zlibVersion"), nullptr);
}

TEST(LazyLibraryTest, FirstUseFromManyThreadsAtOnceLoadsOnce)
{
    ReportedFailures reported;
    dynlibs::LazyLibrary present("libz.so.1", "压缩", "compress");
    dynlibs::LazyLibrary absent("libquenvar-absent.so.7", "评分", "score");
    std::atomic<bool> go{false};
    std::vector<void *> found(8, nullptr);
    // Filled with a non-null value so that a thread that never wrote its slot fails the null check
    // below.
    std::vector<void *> missing(8, reinterpret_cast<void *>(1));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < found.size(); ++i) {
        threads.emplace_back([&, i] {
            // Every thread spins until `go` is set, so all of them reach first use at nearly the
            // same moment.
            while (!go.load())
                std::this_thread::yield();
            found[i] = present.symbol("crc32");
            missing[i] = absent.symbol("crc32");
        });
    }
    go = true;
    for (auto &t : threads)
        t.join();
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_NE(found[i], nullptr);
        // Every thread must see the same address, which would not hold if the library were loaded
        // more than once.
        EXPECT_EQ(found[i], found[0]);
        EXPECT_EQ(missing[i], nullptr);
    }
    // Eight threads met the missing library; the user hears of it once.
    EXPECT_EQ(reported.texts().size(), 1);
}

TEST(LazyLibraryTest, ForwardedFunctionsReachTheRealLibrary)
{
    ReportedFailures reported;
    // PortAudio's own texts come back through the forwarding definitions,
    // which is all this executable links.
    EXPECT_STREQ(Pa_GetErrorText(paNoError), "Success");
    EXPECT_STREQ(Pa_GetErrorText(paInvalidChannelCount), "Invalid number of channels");
    EXPECT_TRUE(reported.texts().isEmpty());
}

TEST(LazyLibraryTest, ProgramsDoNotLinkTheLibrariesLoadedOnFirstUse)
{
    QFile listFile(QStringLiteral(QUENVAR_LAZY_LIST));
    ASSERT_TRUE(listFile.open(QIODevice::ReadOnly));
    // The list holds one soname per line, and the test pins its length at exactly 8 entries.
    const QStringList lazy = QString::fromUtf8(listFile.readAll()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lazy.size(), 8);
    for (const QString &program : QStringLiteral(QUENVAR_PROGRAMS).split(u':')) {
        QProcess readelf;
        readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), program});
        ASSERT_TRUE(readelf.waitForFinished(30000));
        const QString dynamic = QString::fromUtf8(readelf.readAllStandardOutput());
        // Requiring `(NEEDED)` shows that readelf printed a dynamic section, so an empty or failed
        // listing cannot pass the checks below.
        ASSERT_TRUE(dynamic.contains(QStringLiteral("(NEEDED)"))) << program.toStdString();
        // Qt itself is linked as ever, so the listing is the right one.
        EXPECT_TRUE(dynamic.contains(QStringLiteral("[libQt6Core.so.6]"))) << program.toStdString();
        // The soname is matched in brackets, as readelf prints it, so a name that merely contains
        // another name does not match.
        for (const QString &soname : lazy)
            EXPECT_FALSE(dynamic.contains(QLatin1Char('[') + soname + QLatin1Char(']')))
                << program.toStdString() << " links " << soname.toStdString();
    }
}
