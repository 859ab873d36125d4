/*
 * Tests of the wave recorder in its answer layout, fed by a fake wave-in device. The fixture sets
 * up a data home with a recording folder and applies the answer layout. Each test names a file on
 * drive C and calls Start, then uses deliver to hand whole buffers through the message loop, and
 * calls Stop. checkLayout then reads the file back and checks every header field against the data
 * size. Other cases cover lifecycle events, decoding by sox and ffmpeg, a nearly full disk,
 * refused devices, files and names, and destroying the recorder while it records.
 */
#include "AudioTestUtil.h"
#include "TestUtil.h"
#include "audio/FakeWaveInDevice.h"
#include "audio/wavefile/MMWRec.h"
#include "audio/codec/MSAdpcm.h"
#include "platform/Messages.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <filesystem>

using namespace audiotest;
namespace fs = std::filesystem;

namespace {

// Runs ProcessMessages five times in a row, so that messages queued while earlier ones were
// handled are also handled before the test checks anything.
void pumpMessages()
{
    for (int i = 0; i < 5; ++i)
        platform::ProcessMessages();
}

// Returns the what() text of a std::exception thrown by fn, or "(no error)" when fn returns
// normally; any other exception type passes through to the test.
std::string errorOf(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no error)";
}

// Stands for the connector: the recorder's Output.
class Tail : public TMMDSPComponent
{
public:
    Tail()
    {
        m_publishesInput = true;
    }
    // Adds up the recorded bytes, then hands the header on to the base so the buffer continues its
    // usual way.
    void BufferReady(PWaveHdr h) override
    {
        bytes += h->dwBytesRecorded;
        TMMDSPComponent::BufferReady(h);
    }
    // Total of dwBytesRecorded over every buffer that reached this tail; ten 4096-byte buffers
    // give 40960.
    std::uint64_t bytes = 0;
};

// Members are built in order and destroyed in reverse, so the recorder goes first while the fake
// device and its scope still exist, and the data home outlives all three.
class MMWRecTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testutil::clearShown();
        fs::create_directories(home.driveC() / "recording");
        recorder.ApplyAnswerLayout();
    }
    // Clears the free-space query, so the next test does not call a lambda that refers to a
    // finished test's local variable.
    void TearDown() override { setFreeSpaceQuery(nullptr); }

    // Delivers whole 4096-byte buffers, letting the message loop hand each
    // round over before the next.
    void deliver(int buffers)
    {
        // Each round hands over no more buffers than the device has queued; with 20 buffers,
        // deliver(10) is one round of 10.
        while (buffers > 0) {
            const int n = std::min(buffers, static_cast<int>(dev.queuedBuffers()));
            // Fails when the recorder has queued no buffer, for example because it has already
            // stopped.
            ASSERT_GT(n, 0);
            ASSERT_EQ(dev.deliverBuffers(n), n);
            pumpMessages();
            buffers -= n;
        }
    }

    fs::path answer(const char *name) const { return home.driveC() / "recording" / name; }

    testutil::TempDataHome home;
    FakeWaveInDevice dev{1};
    ScopedWaveInDevice scope{dev};
    TMMWaveRecorder recorder;
};

// The expected size is a 78-byte header up to the data, n data bytes, one pad byte when n is odd,
// and a 12-byte fact chunk; n = 4096 gives 4186 bytes.
void checkLayout(const std::string &file, std::uint32_t n)
{
    const std::uint32_t p = n & 1;
    ASSERT_EQ(file.size(), 90u + n + p);
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    // The RIFF size counts everything after its own 8 bytes.
    EXPECT_EQ(le32(file, 4), file.size() - 8);
    EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(file, 16), 50u);
    auto fmt = msadpcm::answerFormat();
    EXPECT_EQ(file.substr(20, 50), waveFormatBytes(fmt.get()));
    EXPECT_EQ(file.substr(70, 4), "data");
    EXPECT_EQ(le32(file, 74), n);
    EXPECT_EQ(file.substr(78 + n + p, 4), "fact");
    EXPECT_EQ(le32(file, 82 + n + p), 4u);
    // n * 44100 / 44359, rounded to the nearest whole number by adding half the divisor; n = 40960
    // gives 40721.
    const std::uint64_t samples = (std::uint64_t(n) * 44100 * 2 + 44359) / (2 * 44359);
    EXPECT_EQ(le32(file, 86 + n + p), samples);
}

} // namespace

TEST_F(MMWRecTest, LayoutSettingsRecordAdpcmFromTheMapper)
{
    EXPECT_EQ(recorder.BufferSize(), 4096);
    EXPECT_EQ(recorder.NumBuffers(), 20);
    EXPECT_EQ(recorder.DeviceID(), MapperId);
    EXPECT_EQ(recorder.Mode(), mStereo);
    EXPECT_EQ(recorder.SampleRate(), 44100);
    EXPECT_EQ(recorder.Wave()->TimeFormat(), tfMillisecond);
    EXPECT_EQ(recorder.WaveFormatEx().size(), 50u);
    ASSERT_NE(recorder.PWaveFormat(), nullptr);
    EXPECT_EQ(recorder.PWaveFormat()->wFormatTag, WAVE_FORMAT_ADPCM);
    EXPECT_EQ(recorder.WaveIn()->PWaveFormat()->nBlockAlign, 2048);
    // Uses the system locale's decimal point, so the expected text holds on any locale.
    const QString dec = QLocale::system().decimalPoint();
    EXPECT_EQ(recorder.InputFormat(), "Microsoft ADPCM 44" + dec + "100 kHz, 4 Bit, Stereo");

    Tail tail;
    recorder.SetOutput(&tail);
    EXPECT_EQ(tail.PWaveFormat()->wFormatTag, WAVE_FORMAT_ADPCM) << "the format reaches the connector";
    tail.SetInput(&recorder);
    EXPECT_EQ(recorder.Output(), &tail);

    // The input format is read-only: setting it only shows this message and leaves the format as
    // it was.
    recorder.SetInputFormat("PCM");
    ASSERT_EQ(testutil::shownMessages().size(), 1u);
    EXPECT_EQ(testutil::shownMessages()[0].text, "This is a read-only property, please use SelectFormat.");
    EXPECT_EQ(recorder.PWaveFormat()->wFormatTag, WAVE_FORMAT_ADPCM);

    TMMWaveRecorder pcm;
    // A recorder that has not applied the answer layout has no format bytes.
    EXPECT_EQ(pcm.WaveFormatEx(), "") << "no layout value for PCM";
}

TEST_F(MMWRecTest, NoBufferGivesA94ByteFile)
{
    recorder.Wave()->SetFileName("c:\\recording\\empty.wav");
    recorder.Start();
    EXPECT_TRUE(recorder.State() & wsRecording);
    EXPECT_TRUE(fs::exists(answer("empty.wav"))) << "the file exists from the start";
    recorder.Stop();
    EXPECT_EQ(recorder.State(), wsClosed);
    const std::string file = testutil::readFile(answer("empty.wav"));
    // Even with no buffer recorded, the data chunk holds 4 zero bytes, so the file is 90 + 4 = 94
    // bytes.
    checkLayout(file, 4);
    EXPECT_EQ(file.substr(78, 4), std::string(4, '\0'));
    EXPECT_EQ(file.size(), 94u);
}

TEST_F(MMWRecTest, TenBuffersGiveFactValue40721)
{
    Tail tail;
    recorder.SetOutput(&tail);
    int data = 0, starts = 0, stops = 0;
    recorder.OnData = [&](TMMComponent *s, PWaveHdr) {
        EXPECT_EQ(s, &recorder);
        ++data;
    };
    recorder.OnStart = [&](TMMComponent *) { ++starts; };
    recorder.OnStop = [&](TMMComponent *) {
        ++stops;
        EXPECT_FALSE(recorder.WaveFile()->FileOpen()) << "OnStop comes after the file is closed";
    };
    recorder.Wave()->SetFileName("c:\\recording\\a1.wav");
    // Calling Start and Stop twice must raise OnStart and OnStop only once each.
    recorder.Start();
    recorder.Start();
    deliver(10);
    // A partly filled buffer is lost at stop, as the device returns it.
    dev.deliver(FakeWaveInDevice::pattern(40960, 1000));
    recorder.Stop();
    recorder.Stop();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(data, 10);
    EXPECT_EQ(tail.bytes, 40960u);

    const std::string file = testutil::readFile(answer("a1.wav"));
    // 90 + 40960: the 1000 extra bytes never reach the file.
    EXPECT_EQ(file.size(), 41050u);
    checkLayout(file, 40960);
    EXPECT_EQ(le32(file, 86 + 40960), 40721u);
    const auto expected = FakeWaveInDevice::pattern(0, 40960);
    EXPECT_EQ(file.substr(78, 40960), std::string(expected.begin(), expected.end()));
    EXPECT_EQ(recorder.Wave()->FileSize(), 41050);
    // 40721 samples / 44.1 per millisecond is about 923.4.
    EXPECT_EQ(recorder.Wave()->DataSize(), 923) << "40721 samples in milliseconds";
}

TEST_F(MMWRecTest, KnownSignalDecodesBackThroughSoxAndFfmpeg)
{
    // The device delivers what the wave mapper would: ADPCM blocks of a
    // known signal.
    const int frames = 2036 * 24;
    // 24 blocks of 2036 frames each; encoding gives exactly 24 blocks of 2048 bytes, delivered two
    // per 4096-byte buffer.
    const auto pcm = chirp(frames, 44100, 2);
    const auto blocks = msadpcm::encode(pcm, 2, 2048);
    ASSERT_EQ(blocks.size(), 24u * 2048);
    recorder.Wave()->SetFileName("c:\\recording\\signal.wav");
    recorder.Start();
    for (std::size_t off = 0; off < blocks.size(); off += 4096) {
        dev.deliver(blocks.data() + off, 4096);
        pumpMessages();
    }
    recorder.Stop();
    const fs::path file = answer("signal.wav");
    auto fmt = msadpcm::answerFormat();
    const std::string bytes = testutil::readFile(file);
    const std::vector<std::uint8_t> stored(bytes.begin() + 78, bytes.begin() + 78 + 24 * 2048);
    EXPECT_EQ(stored, blocks);

    // The two decoders differ only in rounding: sox must match Floor and ffmpeg TowardZero, bit
    // for bit.
    msadpcm::Decoder floorDec(msadpcm::parseFormat(fmt.get()), msadpcm::Rounding::Floor);
    msadpcm::Decoder zeroDec(msadpcm::parseFormat(fmt.get()), msadpcm::Rounding::TowardZero);
    const auto ours = floorDec.decode(stored);
    // Our own decode must stay close to the source signal, above 30 dB.
    EXPECT_GT(snrDb(pcm, ours), 30.0);
    testutil::TempDir tmp;
    const auto sox = decodeWithSox(file, tmp.path());
    const auto ff = decodeWithFfmpeg(file, tmp.path());
    ASSERT_EQ(sox.size(), pcm.size());
    ASSERT_EQ(ff.size(), pcm.size());
    EXPECT_EQ(sox, ours);
    EXPECT_EQ(ff, zeroDec.decode(stored));
}

TEST_F(MMWRecTest, StartingOverAFinishedRecordingReplacesIt)
{
    recorder.Wave()->SetFileName("c:\\recording\\again.wav");
    recorder.Start();
    deliver(3);
    recorder.Stop();
    // Three buffers: 90 + 12288 bytes.
    EXPECT_EQ(fs::file_size(answer("again.wav")), 90u + 3 * 4096);

    // The name of a finished recording reads its header; Start replaces it.
    TMMWaveRecorder other;
    other.ApplyAnswerLayout();
    other.Wave()->SetFileName("c:\\recording\\again.wav");
    // Naming a finished file reads its header: format and length come from the recording just
    // made.
    EXPECT_EQ(other.Wave()->FormatTag(), WAVE_FORMAT_ADPCM);
    EXPECT_EQ(other.Wave()->DataSize(), wioSamplesToTime(recorder.Wave()->PWaveFormat(), 12217));
    other.Start();
    deliver(1);
    other.Stop();
    const std::string file = testutil::readFile(answer("again.wav"));
    checkLayout(file, 4096);
}

TEST_F(MMWRecTest, NearlyFullDiskStopsQuietlyWithACompleteFile)
{
    // One byte less than the 47104 needed, so after the first buffer the recorder stops by itself.
    // The buffer is not written, no error is shown and the file is closed like an empty one.
    std::uintmax_t free = 47103;
    setFreeSpaceQuery([&](const fs::path &) { return free; });
    int stops = 0;
    recorder.OnStop = [&](TMMComponent *) { ++stops; };
    recorder.Wave()->SetFileName("c:\\recording\\full.wav");
    recorder.Start();
    deliver(1);
    pumpMessages();
    EXPECT_EQ(recorder.State(), wsClosed);
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(testutil::shownErrors().empty());
    const std::string file = testutil::readFile(answer("full.wav"));
    checkLayout(file, 4);

    // Exactly enough room: IOBufferSize + buffer + 10240.
    free = 47104;
    recorder.Wave()->SetFileName("c:\\recording\\fits.wav");
    recorder.Start();
    deliver(2);
    recorder.Stop();
    checkLayout(testutil::readFile(answer("fits.wav")), 8192);
}

TEST_F(MMWRecTest, StartWithoutNameOrDeviceCreatesNothing)
{
    // No file name: Start neither opens the device nor changes state.
    recorder.Start();
    EXPECT_EQ(recorder.State(), wsClosed) << "no file name: nothing happens";
    EXPECT_FALSE(dev.isOpen());

    // A fake device built with 0 in its own scope: Start throws and leaves no file behind.
    FakeWaveInDevice none(0);
    ScopedWaveInDevice noScope(none);
    TMMWaveRecorder lonely;
    lonely.ApplyAnswerLayout();
    lonely.Wave()->SetFileName("c:\\recording\\x.wav");
    EXPECT_EQ(errorOf([&] { lonely.Start(); }), "No wave audio recording device found");
    EXPECT_FALSE(fs::exists(answer("x.wav")));
}

TEST_F(MMWRecTest, DeviceThatCannotRecordAdpcmCreatesNoFile)
{
    // The device accepts only PCM, so opening it with the ADPCM answer format fails before any
    // file is created.
    dev.acceptFormat = [](TMMDeviceId, const TWaveFormatEx *f) { return f->wFormatTag == WAVE_FORMAT_PCM; };
    recorder.Wave()->SetFileName("c:\\recording\\y.wav");
    EXPECT_EQ(errorOf([&] { recorder.Start(); }),
              "WaveInOpen:\n\rThe actual device can''t record this format");
    EXPECT_FALSE(fs::exists(answer("y.wav")));
    EXPECT_EQ(recorder.State(), wsClosed);
}

TEST_F(MMWRecTest, FileThatCannotBeCreatedClosesTheDevice)
{
    // The folder does not exist, so creating the file throws; the device opened before it must be
    // closed again.
    recorder.Wave()->SetFileName("c:\\nofolder\\z.wav");
    try {
        recorder.Start();
        FAIL() << "no error";
    } catch (const EMMWaveError &e) {
        EXPECT_STREQ(e.what(), "Unable to create wave file");
    }
    EXPECT_FALSE(dev.isOpen());
    EXPECT_EQ(recorder.State(), wsClosed);
    // The recorder recovers on the next answer.
    recorder.Wave()->SetFileName("c:\\recording\\z.wav");
    recorder.Start();
    deliver(1);
    recorder.Stop();
    checkLayout(testutil::readFile(answer("z.wav")), 4096);
}

TEST_F(MMWRecTest, FileNameOfABadFileIsRefusedAndKeepsThePrevious)
{
    testutil::writeFile(answer("junk.wav"), "this is not a wave file at all");
    // A refused name leaves the file name empty when none was set before.
    EXPECT_EQ(errorOf([&] { recorder.Wave()->SetFileName("c:\\recording\\junk.wav"); }), "Invalid wave file...");
    EXPECT_TRUE(recorder.Wave()->FileName().isEmpty());

    recorder.Wave()->SetFileName("c:\\recording\\good.wav");
    recorder.Start();
    deliver(1);
    recorder.Stop();
    const QString good = recorder.Wave()->FileName();
    EXPECT_TRUE(good.endsWith("good.wav"));
    // A readable file is attached now: the other text.
    std::string riff = "RIFF\x10\0\0\0WAVEfmt \xff\xff\xff\x7f";
    testutil::writeFile(answer("bad.wav"), riff);
    // Once a file is attached, a refused name keeps the previous name and format.
    EXPECT_EQ(errorOf([&] { recorder.Wave()->SetFileName("c:\\recording\\bad.wav"); }), "Error reading wave file");
    EXPECT_EQ(recorder.Wave()->FileName(), good);
    EXPECT_EQ(recorder.Wave()->FormatTag(), WAVE_FORMAT_ADPCM);
}

TEST_F(MMWRecTest, DamagedHeadersNeverCrashTheReader)
{
    // A finished answer, cut and bent in every way a reader can meet.
    recorder.Wave()->SetFileName("c:\\recording\\src.wav");
    recorder.Start();
    deliver(1);
    recorder.Stop();
    const std::string good = testutil::readFile(answer("src.wav"));
    std::vector<std::string> variants;
    // Files cut at lengths from empty up to part of the data.
    for (std::size_t cut : {0, 4, 11, 12, 20, 40, 70, 77, 78, 1000})
        variants.push_back(good.substr(0, cut));
    // Four 0xff bytes over the RIFF size, the fmt size, the data size, and offsets 18 and 20 into
    // the format bytes.
    for (std::size_t at : {4, 16, 74, 18 + 20, 20 + 20}) {
        std::string v = good;
        v[at] = '\xff';
        v[at + 1] = '\xff';
        v[at + 2] = '\xff';
        v[at + 3] = '\xff';
        variants.push_back(v);
    }
    int i = 0;
    for (const std::string &v : variants) {
        const std::string name = "damaged" + std::to_string(i++) + ".wav";
        testutil::writeFile(answer(name.c_str()), v);
        // A fresh wave object for each variant, so no earlier header is kept.
        TMMWave w;
        try {
            w.SetFileName(QString::fromStdString(answer(name.c_str()).string()));
            // Accepted: whatever it reports must lie inside the file.
            EXPECT_LE(w.DataSize(), 1000000) << name;
        } catch (const EMMWaveError &e) {
            // A refused file may raise either of the two reading errors, and nothing else.
            EXPECT_TRUE(std::string(e.what()) == "Invalid wave file..." || std::string(e.what()) == "Error reading wave file");
        }
    }
}

TEST_F(MMWRecTest, NewFileNameWhileRecordingStopsFirst)
{
    recorder.Wave()->SetFileName("c:\\recording\\first.wav");
    recorder.Start();
    deliver(2);
    int changes = 0;
    recorder.OnChange = [&](TMMComponent *) { ++changes; };
    // Naming a new file while recording stops first: OnChange fires once, the recording so far is
    // finalised, and the new file is only created by the next Start.
    recorder.Wave()->SetFileName("c:\\recording\\second.wav");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(recorder.State(), wsClosed);
    checkLayout(testutil::readFile(answer("first.wav")), 8192);
    EXPECT_FALSE(fs::exists(answer("second.wav")));
    recorder.Start();
    deliver(1);
    recorder.Stop();
    checkLayout(testutil::readFile(answer("second.wav")), 4096);
}

TEST_F(MMWRecTest, DestroyingWhileRecordingFinalisesTheFile)
{
    {
        TMMWaveRecorder r;
        r.ApplyAnswerLayout();
        r.Wave()->SetFileName("c:\\recording\\gone.wav");
        r.Start();
        deliver(2);
    }
    checkLayout(testutil::readFile(answer("gone.wav")), 8192);
    EXPECT_FALSE(dev.isOpen());
}
