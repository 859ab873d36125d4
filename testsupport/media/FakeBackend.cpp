/*
 * A scripted media engine for tests. FakeMedia installs itself as the backend factory while it
 * lives, restores the previous factory afterwards, and keeps a raw pointer to each backend it
 * creates. Backends open files against FakeMedia's table of fake files and log every command as
 * text in m_calls. They track open, playing, position and length, but playback ends only when the
 * test calls finish() or fail(), which post the news later through the message queue. Each side
 * unlinks the other on destruction: a dying backend nulls its slot in the media's list, and a
 * dying media nulls each backend's m_media.
 */
#include "media/FakeBackend.h"

#include "media/VideoTarget.h"

#include "platform/Messages.h"
#include "platform/WinPath.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

namespace media {

FakeBackend::FakeBackend(FakeMedia &media, BackendPurpose purpose)
    : m_media(&media), m_purpose(purpose), m_alive(std::make_shared<bool>(true))
{
}

FakeBackend::~FakeBackend()
{
    *m_alive = false;
    if (m_media)
        m_media->forget(this);
}

OpenError FakeBackend::open(const QString &path)
{
    // Any open file is closed first, so "close" precedes "open" in the log. A backend whose media
    // is gone reports FileNotFound, and on any error the backend stays closed.
    close();
    m_calls.push_back(QStringLiteral("open ") + path);
    const FakeMedia::FileInfo info =
        m_media ? m_media->lookup(path) : FakeMedia::FileInfo{0, false, OpenError::FileNotFound};
    if (info.error != OpenError::None)
        return info.error;
    m_path = path;
    m_open = true;
    m_playing = false;
    m_position = 0;
    m_length = info.length;
    m_video = info.video;
    return OpenError::None;
}

void FakeBackend::close()
{
    if (!m_open)
        return;
    m_calls.push_back(QStringLiteral("close"));
    m_open = false;
    m_playing = false;
    m_position = 0;
    m_length = 0;
    m_path.clear();
}

bool FakeBackend::play()
{
    m_calls.push_back(QStringLiteral("play"));
    // The call is logged even when refused. refuseCommands makes play and pause fail, while seekMs
    // ignores it.
    if (!m_open || refuseCommands)
        return false;
    m_playing = true;
    // A real engine asked to play at the end of a file ends again at once.
    if (m_position >= m_length)
        finish();
    return true;
}

bool FakeBackend::pause()
{
    m_calls.push_back(QStringLiteral("pause"));
    if (!m_open || refuseCommands)
        return false;
    m_playing = false;
    return true;
}

bool FakeBackend::seekMs(std::int64_t ms)
{
    m_calls.push_back(QStringLiteral("seek %1").arg(ms));
    if (!m_open)
        return false;
    // With a length of 5000, seekMs(9000) lands on 5000 and seekMs(-10) on 0.
    m_position = std::clamp<std::int64_t>(ms, 0, m_length);
    return true;
}

void FakeBackend::setAttenuation(int hundredthsOfDb)
{
    m_calls.push_back(QStringLiteral("attenuation %1").arg(hundredthsOfDb));
    m_attenuation = hundredthsOfDb;
}

void FakeBackend::setRate(double rate)
{
    m_calls.push_back(QStringLiteral("rate %1").arg(rate));
    m_rate = rate;
}

void FakeBackend::attachVideoTarget(VideoTarget *target)
{
    m_calls.push_back(target ? QStringLiteral("attach") : QStringLiteral("detach"));
    m_target = target;
}

void FakeBackend::finish()
{
    // Both do nothing unless the backend is open and playing, and both clear playing, so each play
    // yields at most one end message.
    if (!m_open || !m_playing)
        return;
    m_position = m_length;
    m_playing = false;
    postEnd(EndReason::Finished);
}

void FakeBackend::fail()
{
    if (!m_open || !m_playing)
        return;
    m_playing = false;
    postEnd(EndReason::Failed);
}

void FakeBackend::setPosition(std::int64_t ms)
{
    if (m_open)
        m_position = std::clamp<std::int64_t>(ms, 0, m_length);
}

void FakeBackend::postEnd(EndReason reason)
{
    // Like the engine's own thread, the news arrives later on the UI thread;
    // a backend destroyed meanwhile delivers nothing.
    std::weak_ptr<bool> alive = m_alive;
    // The listener as it is now: a file rendered meanwhile gets a listener of
    // its own, and this news must not reach it.
    auto listener = onEnd;
    platform::postMessage(QCoreApplication::instance(), [alive, listener, reason] {
        const auto flag = alive.lock();
        if (flag && *flag && listener)
            listener(reason);
    });
}

FakeMedia::FakeMedia()
{
    // Only raw pointers stay in m_backends; the caller owns each backend through the returned
    // unique_ptr.
    m_previous = setBackendFactory([this](BackendPurpose purpose) {
        auto backend = std::make_unique<FakeBackend>(*this, purpose);
        m_backends.push_back(backend.get());
        return backend;
    });
}

FakeMedia::~FakeMedia()
{
    for (FakeBackend *backend : m_backends)
        if (backend)
            backend->m_media = nullptr;
    setBackendFactory(std::move(m_previous));
}

void FakeMedia::addFile(const QString &path, std::int64_t lengthMs, bool hasVideo)
{
    // Keys are stored in host path form; registering a path again, by addFile or failOpen,
    // replaces the earlier entry.
    m_files[platform::hostPathString(path)] = FileInfo{lengthMs, hasVideo, OpenError::None};
}

void FakeMedia::failOpen(const QString &path, OpenError error)
{
    m_files[platform::hostPathString(path)] = FileInfo{0, false, error};
}

FakeBackend *FakeMedia::latest(BackendPurpose purpose) const
{
    // The search runs newest first and skips the slots of destroyed backends; playing() also
    // requires the backend to be open and playing.
    for (auto it = m_backends.rbegin(); it != m_backends.rend(); ++it)
        if (*it && (*it)->purpose() == purpose)
            return *it;
    return nullptr;
}

FakeBackend *FakeMedia::playing(BackendPurpose purpose) const
{
    for (auto it = m_backends.rbegin(); it != m_backends.rend(); ++it)
        if (*it && (*it)->purpose() == purpose && (*it)->isOpen() && (*it)->isPlaying())
            return *it;
    return nullptr;
}

void FakeMedia::forget(FakeBackend *backend)
{
    // The slot is nulled rather than erased, so the list never shrinks while the media lives.
    std::replace(m_backends.begin(), m_backends.end(), backend, static_cast<FakeBackend *>(nullptr));
}

FakeMedia::FileInfo FakeMedia::lookup(const QString &path) const
{
    // Registered files come first. Next, when m_defaultLength is non-negative, any file that
    // exists on disk opens with that length and no video. Anything else is FileNotFound.
    if (const auto it = m_files.find(path); it != m_files.end())
        return it->second;
    if (m_defaultLength >= 0 && QFileInfo::exists(path))
        return FileInfo{m_defaultLength, false, OpenError::None};
    return FileInfo{0, false, OpenError::FileNotFound};
}

} // namespace media
