/*
 * Exercises TMMWaveIn, the capture component, against a FakeWaveInDevice with two devices that the
 * fixture installs for every test. Each test builds a TMMWaveIn and often links a Sink as its
 * output. It then drives the object through Open, Start, Stop and Close while the fake device
 * fills the queued buffers. In the default window mode the fake's deliveries reach the Sink only
 * when pumpMessages runs the message loop; in thread mode they arrive on a worker thread. Errors
 * are read back as exception texts through errorOf, or through the shown-error and shown-message
 * lists that SetUp clears.
 */
#include "TestUtil.h"
#include "audio/FakeWaveInDevice.h"
#include "audio/capture/MMWavIn.h"
#include "audio/codec/MSAdpcm.h"
#include "platform/Messages.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Counts what reaches the end of the chain.
class Sink : public TMMDSPComponent
{
public:
    // Both links are published so that SetOutput on the capture component accepts this Sink as its
    // output; a member that publishes no links can be refused.
    Sink()
    {
        m_publishesInput = true;
        m_publishesOutput = true;
    }
    // The Sink records the count, byte total, a copy of the bytes and the calling thread before
    // the optional hook runs. Because the hook runs before the base call, a Stop, Close or throw
    // from it happens in the middle of a hand-over.
    void BufferReady(PWaveHdr h) override
    {
        ++buffers;
        bytes += h->dwBytesRecorded;
        data.insert(data.end(), h->lpData, h->lpData + h->dwBytesRecorded);
        threads.push_back(QThread::currentThread());
        if (onBuffer)
            onBuffer(h);
        TMMDSPComponent::BufferReady(h);
    }
    int buffers = 0;
    std::uint64_t bytes = 0;
    std::vector<std::uint8_t> data;
    std::vector<QThread *> threads;
    // This hook lets a test act from inside a hand-over; it is empty unless a test sets it.
    std::function<void(PWaveHdr)> onBuffer;
};

// Only EMMWaveInError is caught and turned into its text; any other exception escapes and fails
// the test.
std::string errorOf(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const EMMWaveInError &e) {
        return e.what();
    }
    return "(no error)";
}

// Five rounds of the platform message loop let the hand-overs posted by the fake device reach the
// chain before the test counts them.
void pumpMessages()
{
    for (int i = 0; i < 5; ++i)
        platform::ProcessMessages();
}

class MMWavInTest : public ::testing::Test
{
protected:
    void SetUp() override { testutil::clearShown(); }
    // The fixture sets up two fake recording devices, so DeviceCount reports 2 and ids 0 and 1 are
    // valid.
    FakeWaveInDevice dev{2};
    // This member is declared after dev, so it is built after the device and destroyed before it.
    ScopedWaveInDevice scope{dev};
};

} // namespace

TEST_F(MMWavInTest, PropertySettersClampAndIgnore)
{
    TMMWaveIn w;
    EXPECT_EQ(w.NumBuffers(), 10);
    // Values below the allowed range are ignored rather than raised, so 1 and 0 both leave the
    // default of 10.
    w.SetNumBuffers(1);
    w.SetNumBuffers(0);
    EXPECT_EQ(w.NumBuffers(), 10);
    // Values above the range are clamped, so 600 becomes 500.
    w.SetNumBuffers(600);
    EXPECT_EQ(w.NumBuffers(), 500);

    // The sample rate is clamped into 8000..100000: 200000 gives 100000 and 1000 gives 8000.
    w.SetSampleRate(200000);
    EXPECT_EQ(w.SampleRate(), 100000);
    w.SetSampleRate(1000);
    EXPECT_EQ(w.SampleRate(), 8000);
    EXPECT_EQ(w.PWaveFormat()->nSamplesPerSec, 8000u) << "the rate rebuilds the format";

    w.SetMode(mStereo);
    w.SetBitLength(b16Bit);
    const TWaveFormatEx *f = w.PWaveFormat();
    EXPECT_EQ(f->nChannels, 2);
    EXPECT_EQ(f->wBitsPerSample, 16);
    // For stereo 16-bit at 8000 Hz the block align is 2 channels × 2 bytes = 4, and the byte rate
    // is 8000 × 4 = 32000.
    EXPECT_EQ(f->nBlockAlign, 4);
    EXPECT_EQ(f->nAvgBytesPerSec, 32000u);

    // A non-PCM format is kept as it is and leaves the PCM settings alone.
    auto adpcm = msadpcm::answerFormat();
    w.SetPWaveFormat(adpcm.get());
    EXPECT_EQ(w.SampleRate(), 8000);
    EXPECT_EQ(w.Mode(), mStereo);
    EXPECT_TRUE(sameWaveFormat(w.PWaveFormat(), adpcm.get()));

    // Before opening, 10 is raised to the minimum of 32. Once opened, the size is rounded to whole
    // format blocks, at least one, so 32 becomes one ADPCM block of 2048.
    w.SetBufferSize(10);
    EXPECT_EQ(w.BufferSize(), 32);
    w.Open();
    EXPECT_EQ(w.BufferSize(), 2048) << "whole blocks once opened";
    w.Close();
}

TEST_F(MMWavInTest, SettersAreRefusedWhileOpen)
{
    TMMWaveIn w;
    int errors = 0;
    // Every refused setter fires OnError once and also throws.
    w.OnError = [&](TMMComponent *) { ++errors; };
    w.Open();
    const std::string refused = "Change to property while device was open";
    EXPECT_EQ(errorOf([&] { w.SetNumBuffers(20); }), refused);
    EXPECT_EQ(errorOf([&] { w.SetSampleRate(22050); }), refused);
    EXPECT_EQ(errorOf([&] { w.SetMode(mStereo); }), refused);
    EXPECT_EQ(errorOf([&] { w.SetBitLength(b16Bit); }), refused);
    EXPECT_EQ(errorOf([&] { w.SetBufferSize(4096); }), refused);
    EXPECT_EQ(errorOf([&] { w.SetDeviceID(1); }), refused);
    EXPECT_EQ(errors, 6);
    // The setter compares with the current value before checking the state, so an unchanged value
    // passes even while the device is open.
    EXPECT_EQ(errorOf([&] { w.SetNumBuffers(10); }), "(no error)") << "an unchanged value is ignored first";
    w.Close();
    EXPECT_EQ(w.State(), wsClosed);
    w.SetNumBuffers(20);
    EXPECT_EQ(w.NumBuffers(), 20);
}

TEST_F(MMWavInTest, DeviceNumbersAndTheirErrors)
{
    TMMWaveIn w;
    EXPECT_EQ(w.DeviceCount(), 2);
    EXPECT_EQ(w.ProductName(), "Fake Microphone 1");
    // An id beyond the device count, like a negative one, is stored as InvalidId. Open then fails
    // on it.
    w.SetDeviceID(5);
    EXPECT_EQ(w.DeviceID(), InvalidId);
    EXPECT_EQ(w.ProductName(), "No wave audio recording device found");
    EXPECT_EQ(errorOf([&] { w.Open(); }), "Invalid DeviceID");
    w.SetDeviceID(-7);
    EXPECT_EQ(w.DeviceID(), InvalidId);
    w.SetDeviceID(MapperId);
    EXPECT_EQ(w.DeviceID(), MapperId);
    EXPECT_EQ(w.ProductName(), "Fake Sound Mapper");
    w.Open();
    EXPECT_EQ(dev.openedId(), MapperId);
    w.Close();

    // A second scope installs a device table with no devices for the rest of this test.
    FakeWaveInDevice none(0);
    ScopedWaveInDevice noScope(none);
    TMMWaveIn lonely;
    lonely.SetDeviceID(MapperId);
    EXPECT_EQ(lonely.DeviceID(), MapperId) << "the mapper stays even without devices";
    // Open and Start both fail before anything opens, so the state stays closed.
    EXPECT_EQ(errorOf([&] { lonely.Open(); }), "No wave audio recording device found");
    EXPECT_EQ(errorOf([&] { lonely.Start(); }), "No wave audio recording device found");
    EXPECT_EQ(lonely.State(), wsClosed);
}

TEST_F(MMWavInTest, OpenFailuresCloseAgainWithTheDescribedTexts)
{
    TMMWaveIn w;
    Sink sink;
    w.SetOutput(&sink);
    dev.acceptFormat = [](TMMDeviceId, const TWaveFormatEx *) { return false; };
    EXPECT_EQ(errorOf([&] { w.Open(); }), "WaveInOpen:\n\rThe actual device can''t record this format");
    EXPECT_EQ(w.State(), wsClosed);
    EXPECT_FALSE(dev.isOpen());

    dev.acceptFormat = [](TMMDeviceId, const TWaveFormatEx *) { return true; };
    // failNext makes only the next call of the named function fail with the given code.
    dev.failNext("waveInOpen", MMSYSERR_ALLOCATED);
    EXPECT_EQ(errorOf([&] { w.Open(); }), "WaveInOpen:\n\rThe specified device is already in use.");
    EXPECT_EQ(w.State(), wsClosed);

    // For a code that has no text, the description falls back to the out-of-range message.
    dev.failNext("waveInStart", 0x77);
    EXPECT_EQ(errorOf([&] { w.Start(); }), "WaveInStart:\n\rSpecified error number is out of range (unknown error)");
    EXPECT_EQ(w.State(), wsClosed);
    EXPECT_FALSE(dev.isOpen()) << "a failed start closes the device";
    EXPECT_FALSE(sink.IsOpened()) << "and the chain";

    // Codes can be given texts of their own, which then appear after the function name.
    dev.errorTexts[0x1234] = "Device unplugged";
    dev.failNext("waveInAddBuffer", 0x1234);
    EXPECT_EQ(errorOf([&] { w.Start(); }), "WaveInAddBuffer:\n\rDevice unplugged");
    EXPECT_FALSE(dev.isOpen());

    // A device that never confirms the open gives up after about a second.
    dev.sendOpenMessage = false;
    // After this timeout the device is closed again, so the next Start works normally.
    EXPECT_EQ(errorOf([&] { w.Open(); }), "WaveInOpen:\n\rUnable to open device");
    EXPECT_EQ(w.State(), wsClosed);
    dev.sendOpenMessage = true;
    w.Start();
    EXPECT_EQ(w.State(), wsOpen | wsRecording) << "nothing is left stuck";
    w.Close();
}

TEST_F(MMWavInTest, StateMachineIgnoresRepeatedCalls)
{
    TMMWaveIn w;
    Sink sink;
    w.SetOutput(&sink);
    int starts = 0, stops = 0, opens = 0, closes = 0;
    w.OnStart = [&](TMMComponent *) { ++starts; };
    w.OnStop = [&](TMMComponent *) { ++stops; };
    w.OnOpen = [&](TMMComponent *) { ++opens; };
    w.OnClose = [&](TMMComponent *) { ++closes; };

    // Close on a closed device fires no OnClose.
    w.Close();
    EXPECT_EQ(closes, 0);
    w.Open();
    w.Stop();
    EXPECT_EQ(stops, 0) << "stop on an open, idle device does nothing";
    w.Start();
    w.Start();
    EXPECT_EQ(starts, 1);
    // Start queues all of the default 10 buffers with the device.
    EXPECT_EQ(dev.queuedBuffers(), 10u);
    EXPECT_TRUE(sink.IsStarted());
    w.Stop();
    w.Stop();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(w.State(), wsOpen);
    EXPECT_FALSE(sink.IsStarted());
    w.Close();
    w.Close();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(w.State(), wsClosed);
    EXPECT_FALSE(sink.IsOpened());
}

TEST_F(MMWavInTest, BuffersTravelInOrderAndAreQueuedAgain)
{
    TMMWaveIn w;
    Sink sink;
    w.SetOutput(&sink);
    w.SetBufferSize(1000);
    w.SetNumBuffers(4);
    w.Start();
    // Only the 4 queued buffers can be filled. Each filled buffer is re-queued only after its
    // hand-over, which is why delivery runs in rounds of at most 4.
    EXPECT_EQ(dev.deliverBuffers(9), 4) << "only the queued buffers can be filled";
    EXPECT_EQ(sink.buffers, 0) << "cmWindow hands buffers over from the message loop";
    pumpMessages();
    EXPECT_EQ(sink.buffers, 4);
    EXPECT_EQ(dev.deliverBuffers(4), 4);
    pumpMessages();
    EXPECT_EQ(dev.deliverBuffers(1), 1);
    pumpMessages();
    EXPECT_EQ(sink.buffers, 9);
    EXPECT_EQ(sink.data, FakeWaveInDevice::pattern(0, 9000));
    EXPECT_EQ(w.TotalBytes(), 9000);
    // After the 9th hand-over, all 4 buffers are back in the device queue.
    EXPECT_EQ(w.Queued(), 4);
    EXPECT_EQ(sink.threads.front(), QCoreApplication::instance()->thread());

    // Stopping drops what the device returns: it holds no complete buffer.
    dev.deliver(FakeWaveInDevice::pattern(9000, 500));
    // The 500 partial bytes come back on Stop but are not passed on, and Stop leaves nothing
    // queued.
    w.Stop();
    EXPECT_EQ(sink.buffers, 9);
    EXPECT_EQ(w.Queued(), 0);
    w.Close();
}

TEST_F(MMWavInTest, TimeLimitStopsAtTheEleventhBuffer)
{
    TMMWaveIn w;
    Sink sink;
    w.SetOutput(&sink);
    auto adpcm = msadpcm::answerFormat();
    w.SetPWaveFormat(adpcm.get());
    w.SetBufferSize(4096);
    w.SetTimeFormat(tfMillisecond);
    w.SetMaxRecordTime(1000);
    EXPECT_EQ(w.MaxBytes(), 45056) << "44359 bytes raised to 22 whole blocks";
    w.Start();
    // 45056 / 4096 = 11 buffers, so the 11th buffer is the one that reaches MaxBytes and stops
    // capture.
    dev.deliverBuffers(10);
    pumpMessages();
    EXPECT_EQ(w.State() & wsRecording, wsRecording);
    dev.deliverBuffers(1);
    pumpMessages();
    EXPECT_EQ(w.State(), wsOpen);
    EXPECT_EQ(sink.bytes, 45056u);
    EXPECT_EQ(sink.buffers, 11);
    EXPECT_EQ(dev.deliverBuffers(1), 0) << "capture has stopped";
    w.Close();

    // The limit expressed in the other units.
    w.SetTimeFormat(tfByte);
    EXPECT_EQ(w.MaxRecordTime(), 45056);
    w.SetTimeFormat(tfSample);
    // In sample units, the byte limit is converted back with the format's sample rate and byte
    // rate.
    EXPECT_EQ(w.MaxRecordTime(), 44793); // 45056 * 44100 / 44359
}

TEST_F(MMWavInTest, TimeLimitShortensTheCrossingBuffer)
{
    TMMWaveIn w;
    Sink sink;
    w.SetOutput(&sink);
    w.SetMode(mStereo);
    w.SetBitLength(b16Bit);
    w.SetSampleRate(44100);
    w.SetBufferSize(10000);
    w.SetTimeFormat(tfMillisecond);
    w.SetMaxRecordTime(1000);
    // 44100 Hz × 2 channels × 2 bytes = 176400 bytes per second.
    EXPECT_EQ(w.MaxBytes(), 176400);
    w.Start();
    // The loop bound only guards against a component that never stops; the limit ends recording
    // well before 30 rounds.
    for (int i = 0; i < 30 && (w.State() & wsRecording); ++i) {
        dev.deliverBuffers(1);
        pumpMessages();
    }
    EXPECT_EQ(sink.bytes, 176400u);
    // 176400 / 10000 gives 17 full buffers plus an 18th cut from 10000 to 6400 bytes.
    EXPECT_EQ(sink.buffers, 18);
    EXPECT_FALSE(w.State() & wsRecording);
    w.Close();
}

TEST_F(MMWavInTest, StopFromInsideAHandOverCompletesLater)
{
    TMMWaveIn w;
    Sink sink;
    w.SetOutput(&sink);
    w.SetNumBuffers(3);
    int stops = 0;
    w.OnStop = [&](TMMComponent *) { ++stops; };
    // Stop called inside the second hand-over is deferred until that hand-over returns. Stop then
    // completes with nothing left queued.
    sink.onBuffer = [&](PWaveHdr) {
        if (sink.buffers == 2) {
            w.Stop();
            EXPECT_TRUE(w.State() & wsRecording) << "deferred while the buffer is handed over";
        }
    };
    w.Start();
    dev.deliverBuffers(2);
    pumpMessages();
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(w.State() & wsRecording);
    EXPECT_EQ(w.Queued(), 0);
    EXPECT_EQ(sink.buffers, 2);

    // Close asked for while the stop is pending waits for it.
    w.Start();
    sink.buffers = 0;
    // Close requested while the stop is still pending waits for the stop, then closes the device.
    sink.onBuffer = [&](PWaveHdr) {
        w.Stop();
        w.Close();
        EXPECT_TRUE(w.State() & wsOpen);
    };
    dev.deliverBuffers(1);
    pumpMessages();
    EXPECT_EQ(w.State(), wsClosed);
    EXPECT_FALSE(dev.isOpen());
}

TEST_F(MMWavInTest, ErrorInAHandOverClosesAndIsShown)
{
    TMMWaveIn w;
    Sink sink;
    w.SetOutput(&sink);
    // The thrown exception is not an EMMWaveInError. It ends the capture, closes the device and is
    // shown once.
    sink.onBuffer = [&](PWaveHdr) { throw std::runtime_error("Disk trouble"); };
    w.Start();
    dev.deliverBuffers(1);
    pumpMessages();
    EXPECT_EQ(w.State(), wsClosed);
    EXPECT_FALSE(dev.isOpen());
    ASSERT_EQ(testutil::shownErrors().size(), 1u);
    // The shown text gets a full stop appended to the exception's message.
    EXPECT_EQ(testutil::shownErrors()[0].text, "Disk trouble.");
}

TEST_F(MMWavInTest, CallbackModeIsRefusedWithAMessage)
{
    TMMWaveIn w;
    // Callback mode is refused with a message box, and the mode stays at cmWindow.
    w.SetCallBackMode(cmCallback);
    EXPECT_EQ(w.CallBackMode(), cmWindow);
    ASSERT_EQ(testutil::shownMessages().size(), 1u);
    EXPECT_EQ(testutil::shownMessages()[0].caption, "TMMWaveIn");
    EXPECT_EQ(testutil::shownMessages()[0].text,
              "\"CallBacks\" are called at interrupt time !\n\rThis is currently only supported under Windows 95");
    w.SetCallBackMode(cmThread);
    EXPECT_EQ(w.CallBackMode(), cmThread);
}

TEST_F(MMWavInTest, ThreadModeHandsBuffersOverOnItsWorker)
{
    TMMWaveIn w;
    Sink sink;
    w.SetOutput(&sink);
    w.SetCallBackMode(cmThread);
    w.SetBufferSize(512);
    // Priorities become nice values; lowering is always allowed.
    w.SetPriority(tpLowest);
    // -100 marks "no buffer seen yet", because it lies outside the nice range.
    std::atomic<int> niceSeen{-100};
    sink.onBuffer = [&](PWaveHdr) { niceSeen = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); };
    w.Start();
    EXPECT_EQ(DSPThreadCount(), 1u);
    // The device's own thread reports the buffers.
    std::thread device([&] { dev.deliverBuffers(6); });
    device.join();
    // The test polls for up to about 10 seconds until 6 × 512 = 3072 bytes have arrived.
    for (int i = 0; i < 5000 && w.TotalBytes() < 3072; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    w.Stop();
    w.Close();
    EXPECT_EQ(sink.bytes, 3072u);
    EXPECT_EQ(sink.data, FakeWaveInDevice::pattern(0, 3072));
    for (QThread *t : sink.threads)
        EXPECT_NE(t, QCoreApplication::instance()->thread());
    EXPECT_EQ(DSPThreadCount(), 0u);
    // tpLowest maps to nice value 10 on the worker thread that handed the buffers over.
    EXPECT_EQ(niceSeen.load(), 10);
}

TEST_F(MMWavInTest, BufferBlocksAreKeptAcrossOpens)
{
    TMMWaveIn w;
    w.SetBufferSize(1024);
    w.Open();
    w.Close();
    w.Open();
    w.Close();
    // Repeated opens reuse the same 10 blocks instead of allocating more; more buffers enlarge the
    // pool.
    EXPECT_EQ(w.PoolBlocks(), 10u);
    w.SetNumBuffers(12);
    w.Open();
    w.Close();
    EXPECT_EQ(w.PoolBlocks(), 12u);
    w.SetBufferSize(2048);
    // A new buffer size frees the blocks at once; the next Open allocates them at the new size.
    EXPECT_EQ(w.PoolBlocks(), 0u) << "a new size frees the old blocks";
    w.Open();
    EXPECT_EQ(w.PoolBlocks(), 12u);
    w.Close();
}
