/*
 * Builds a recorder from an owned wave-in and file writer chained wave-in, writer, recorder, and
 * passes the wave-in's open, stop, pause, restart and buffer events on to the recorder's own
 * events. When the writer reports a change of file, capture is stopped and m_formatLock blocks
 * format changes until the writer reports the change done. The device, buffer and time settings
 * are forwarded to the wave-in. Start needs a file name and refuses while already recording.
 */
#include "audio/wavefile/MMWRec.h"

#include "audio/codec/MSAdpcm.h"
#include "platform/AppTitle.h"
#include "platform/Notice.h"

TMMWaveRecorder::TMMWaveRecorder(QObject *owner)
    : TMMDSPComponent(owner)
{
    m_publishesOutput = true;

    m_waveFile = std::make_unique<TMMWaveFile>();
    m_waveFile->Wave()->FileMustExist = false;
    // The lock lasts from the writer's OnChange to its OnChanged, and in that time SetPWaveFormat
    // ignores format changes.
    m_waveFile->OnChange = [this](TMMComponent *) {
        m_formatLock = true;
        Stop();
        if (OnChange)
            OnChange(this);
    };
    m_waveFile->OnChanged = [this](TMMComponent *) { m_formatLock = false; };
    // Closing the file also stops capture, so the device never records into a writer whose file is
    // closed.
    m_waveFile->OnClose = [this](TMMComponent *) { Stop(); };

    m_waveIn = std::make_unique<TMMWaveIn>();
    m_waveIn->SetOutput(m_waveFile.get());
    m_waveIn->OnOpen = [this](TMMComponent *) {
        if (OnStart)
            OnStart(this);
    };
    m_waveIn->OnStop = [this](TMMComponent *) {
        // The device is closed as soon as it stops, so a stop caused by the device itself also
        // releases it.
        m_waveIn->Close();
        if (OnStop)
            OnStop(this);
    };
    m_waveIn->OnPause = [this](TMMComponent *) {
        if (OnPause)
            OnPause(this);
    };
    m_waveIn->OnRestart = [this](TMMComponent *) {
        if (OnRestart)
            OnRestart(this);
    };
    m_waveIn->OnBufferReady = [this](TMMComponent *, PWaveHdr hdr) {
        if (OnData)
            OnData(this, hdr);
    };

    // The recorder publishes no Input: it accepts the writer only while it
    // links it in here.
    AcceptsInput = true;
    m_waveFile->SetOutput(this);
    AcceptsInput = false;
    m_formatLock = false;
}

TMMWaveRecorder::~TMMWaveRecorder()
{
    MarkDestroying();
    try {
        Stop();
    } catch (...) {
        // Best effort while tearing down; the writer still finalises below.
    }
    m_waveFile.reset();
    m_waveIn.reset();
}

void TMMWaveRecorder::Start()
{
    // Returns silently when already recording or when no file name is set.
    if ((m_waveIn->State() & wsRecording) || Wave()->FileName().isEmpty())
        return;
    m_waveIn->Start();
}

void TMMWaveRecorder::Stop()
{
    // Closing after stopping releases the device as well.
    m_waveIn->Stop();
    m_waveIn->Close();
}

void TMMWaveRecorder::SetTimeFormat(TMMTimeFormats t)
{
    // Both are set so the device's and the file's times are in the same unit.
    m_waveIn->SetTimeFormat(t);
    Wave()->SetTimeFormat(t);
}

QString TMMWaveRecorder::InputFormat() const
{
    // The recorder's own format, which reaches it through the chain, not the wave-in's.
    const TWaveFormatEx *f = PWaveFormat();
    if (!f)
        return QStringLiteral("Unknown");
    return waveFormatTagName(f->wFormatTag) + QLatin1Char(' ') + waveFormatDescription(f);
}

void TMMWaveRecorder::SetInputFormat(const QString &)
{
    platform::showNotice(QStringLiteral("This is a read-only property, please use SelectFormat."),
                         platform::applicationTitle(), platform::MsgIcon::Information);
}

std::string TMMWaveRecorder::WaveFormatEx() const
{
    const TWaveFormatEx *f = m_waveIn->PWaveFormat();
    // Empty when either side has no format or the wave-in records plain PCM.
    if (!PWaveFormat() || !f || f->wFormatTag == WAVE_FORMAT_PCM)
        return {};
    return waveFormatBytes(f);
}

void TMMWaveRecorder::SetWaveFormatEx(const std::string &bytes)
{
    WaveFormatPtr f = waveFormatFromBytes(bytes.data(), bytes.size());
    // Bytes that do not parse as a format are ignored, and the wave-in keeps its format.
    if (!f)
        return;
    m_waveIn->SetPWaveFormat(f.get());
}

void TMMWaveRecorder::ApplyAnswerLayout()
{
    BeginLoading();
    Wave()->SetTimeFormat(tfMillisecond);
    Wave()->FileMustExist = false;
    SetBufferSize(4096);
    SetNumBuffers(20);
    SetDeviceID(MapperId);
    SetTimeFormat(tfMillisecond);
    SetCallBackMode(cmWindow);
    SetMaxRecordTime(-1);
    SetMode(mStereo);
    SetBitLength(b16Bit);
    SetSampleRate(44100);
    SetOverwriteExisting(true);
    // The ADPCM format is handed to the wave-in as raw bytes through the same path as a stored
    // layout value.
    const WaveFormatPtr adpcm = msadpcm::answerFormat();
    SetWaveFormatEx(waveFormatBytes(adpcm.get()));
    EndLoading();
}

void TMMWaveRecorder::SetPWaveFormat(const TWaveFormatEx *f)
{
    // During a change of file the format is left alone.
    if (m_formatLock)
        return;
    if (!m_waveIn) {
        // Construction: the wave-in is not there yet.
        TMMDSPComponent::SetPWaveFormat(f);
        return;
    }
    const TWaveFormatEx *inFormat = m_waveIn->PWaveFormat();
    // A format that differs from the wave-in's goes to the wave-in and is not stored here; a null
    // format or one equal to the wave-in's is stored.
    if (f && !sameWaveFormat(f, inFormat)) {
        m_waveIn->SetPWaveFormat(f);
        return;
    }
    TMMDSPComponent::SetPWaveFormat(f);
}
