/*
 * Implements the component chain: each DSP component has at most one input and one output link,
 * and linking, format propagation and buffer traffic walk those links. A list of live components
 * lets a link change be broadcast, so that a component still pointing at an old partner drops that
 * link. Sound components spread open, start, stop and related notifications to the passive
 * components of their stretch and to the next sound component. A mutex-guarded list of worker
 * threads lets CallSynchronized run event handlers on the main thread when it is called from one
 * of those workers.
 */
#include "audio/chain/MMDSPObj.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace {

const QString kInput = QStringLiteral("Input");
const QString kOutput = QStringLiteral("Output");
// SetInputLink and SetOutputLink keep only this many characters of a link name, and LinkNotify
// compares against the stored names.
constexpr int kMaxLinkName = 20;

// The list exists only while components live, as the chain expects; a
// unique_ptr makes "created with the first, released with the last" literal.
std::unique_ptr<std::vector<TMMDSPComponent *>> &componentList()
{
    // A function-local static, so the holder exists before the first component constructor runs,
    // whatever the order of static initialisation.
    static std::unique_ptr<std::vector<TMMDSPComponent *>> list;
    return list;
}

struct ThreadList {
    std::mutex mutex;
    std::unique_ptr<std::vector<TMMDSPThread *>> threads;
};

ThreadList &threadList()
{
    static ThreadList list;
    return list;
}

bool isSound(const TMMDSPComponent *c)
{
    // Only a TMMCustomSoundComponent counts as sound; every other component is passive to spread
    // and stretchStart.
    return dynamic_cast<const TMMCustomSoundComponent *>(c) != nullptr;
}

} // namespace

// ---------------------------------------------------------------------------

TMMComponent::TMMComponent(QObject *owner)
    : QObject(owner)
{
}

TMMComponent::~TMMComponent() = default;

void TMMComponent::BeginLoading()
{
    m_componentState |= csLoading | csReading;
}

void TMMComponent::EndLoading()
{
    m_componentState &= ~(csLoading | csReading);
    // Called after the bits are cleared, so Loaded runs as if loading were over.
    Loaded();
}

// ---------------------------------------------------------------------------

TMMDSPComponent::TMMDSPComponent(QObject *owner)
    : TMMCustomDSPComponent(owner)
{
    // The first component creates the list, and the destructor of the last one releases it.
    auto &list = componentList();
    if (!list)
        list = std::make_unique<std::vector<TMMDSPComponent *>>();
    list->push_back(this);
}

TMMDSPComponent::~TMMDSPComponent()
{
    // Marked before the links are cleared, so the loadingReadingOrDestroying checks reached from
    // SetInput and SetOutput see the destruction.
    MarkDestroying();
    SetInput(nullptr);
    SetOutput(nullptr);
    SetPWaveFormat(nullptr);
    auto &list = componentList();
    if (list) {
        // Once the last member is erased the list is released, and DSPComponentCount returns 0.
        std::erase(*list, this);
        if (list->empty())
            list.reset();
    }
}

void TMMDSPComponent::Loaded()
{
    TMMCustomDSPComponent::Loaded();
    // Pushes the format downstream now that every link of the layout exists.
    SetPWaveFormat(PWaveFormat());
}

TMMDSPComponent *TMMDSPComponent::publishedLink(const QString &name) const
{
    // Only a published link is reported; LinkNotify uses this to confirm that the sender really
    // names the receiver through that property.
    if (name == kInput && m_publishesInput)
        return Input();
    if (name == kOutput && m_publishesOutput)
        return Output();
    return nullptr;
}

bool TMMDSPComponent::CanConnectInput(TMMComponent *c) const
{
    auto *d = dynamic_cast<TMMDSPComponent *>(c);
    if (!d || d == this)
        return false;
    if (!d->PublishesOutput() && !d->ProvidesOutput)
        return false;
    // Recursing through the outputs refuses this component or any component downstream of it,
    // which would close a loop; e.g. in A→B→C, A refuses C as input because the check reaches
    // C.CanConnectInput(C), where d == this.
    if (!m_output)
        return true;
    return m_output->CanConnectInput(c);
}

bool TMMDSPComponent::CanConnectOutput(TMMComponent *c) const
{
    auto *d = dynamic_cast<TMMDSPComponent *>(c);
    if (!d || d == this)
        return false;
    if (!d->PublishesInput() && !d->AcceptsInput)
        return false;
    // The same check upstream: a component already upstream of this one cannot become its output.
    if (!m_input)
        return true;
    return m_input->CanConnectOutput(c);
}

void TMMDSPComponent::SetInput(TMMComponent *value)
{
    auto *v = dynamic_cast<TMMDSPComponent *>(value);
    // A non-null value that is not a DSP component is ignored, as is the current input again or a
    // candidate CanConnectInput refuses.
    if (value && !v)
        return;
    if (v == m_input)
        return;
    if (v && !CanConnectInput(v))
        return;
    // Stopped runs before any relink, even when the call only unlinks.
    Stopped();
    if (m_input) {
        // Partners hear of the change before the link is dropped; ReceiveWaveFormat(nullptr) then
        // clears this format and, through SetPWaveFormat, pushes the empty format downstream.
        NotifyLinkChange(this, false, kInput);
        SetInputLink(nullptr, QString());
        ReceiveWaveFormat(nullptr);
    }
    if (!v)
        return;
    // When v publishes its output, the component v feeds now matches in LinkNotify and drops its
    // input link before v is linked here.
    NotifyLinkChange(v, true, kOutput);
    SetInputLink(v, kOutput);
    // Both sides are set directly, so v's own SetOutput is not re-entered.
    v->SetOutputLink(this, kInput);
    PropagateFormat();
}

void TMMDSPComponent::SetOutput(TMMComponent *value)
{
    auto *v = dynamic_cast<TMMDSPComponent *>(value);
    if (value && !v)
        return;
    if (v == m_output)
        return;
    if (v && !CanConnectOutput(v))
        return;
    Stopped();
    if (m_output) {
        TMMDSPComponent *d = m_output;
        // Broadcast on this component's output property, so the old output drops its input link,
        // and it loses its format before the link goes.
        NotifyLinkChange(this, true, kOutput);
        d->ReceiveWaveFormat(nullptr);
        SetOutputLink(nullptr, QString());
    }
    if (!v)
        return;
    // The component that now feeds v, when v publishes its input, matches and drops its output
    // link to v.
    NotifyLinkChange(v, false, kInput);
    SetOutputLink(v, kInput);
    v->SetInputLink(this, kOutput);
    PropagateFormat();
}

void TMMDSPComponent::SetInputLink(TMMDSPComponent *component, const QString &name)
{
    m_input = component;
    m_inputLinkName = name.left(kMaxLinkName);
}

void TMMDSPComponent::SetOutputLink(TMMDSPComponent *component, const QString &name)
{
    m_output = component;
    m_outputLinkName = name.left(kMaxLinkName);
}

void TMMDSPComponent::LinkNotify(TMMDSPComponent *sender, bool inputSide, const QString &propName)
{
    if (!sender)
        return;
    // inputSide false means the sender's input property changed, so a match is sought on this
    // component's output link; true means its output property, matched on the input link.
    if (!inputSide) {
        if (m_output == sender && m_outputLinkName == propName
            && sender->publishedLink(propName) == this)
            SetOutputLink(nullptr, QString());
    } else {
        if (m_input == sender && m_inputLinkName == propName
            && sender->publishedLink(propName) == this)
            SetInputLink(nullptr, QString());
    }
}

void TMMDSPComponent::PropagateFormat()
{
    // Nothing moves while loading, reading or destroying; Loaded pushes the format once loading
    // ends.
    if (loadingReadingOrDestroying())
        return;
    // An input wins: the format is pulled from upstream and passed on, and only a component with
    // no input pushes its own format downstream.
    if (m_input)
        ReceiveWaveFormat(m_input->PWaveFormat());
    else if (m_output)
        m_output->ReceiveWaveFormat(PWaveFormat());
}

void TMMDSPComponent::SetPWaveFormat(const TWaveFormatEx *f)
{
    // A pointer equal to the held copy skips the copy but still re-sends downstream, which is how
    // Loaded repushes the current format.
    if (f != m_pwfx.get()) {
        if (m_started)
            Stopped();
        // Copy first: f may point into a record that the release would free.
        WaveFormatPtr copy = copyWaveFormat(f);
        m_pwfx = std::move(copy);
    }
    // Each ReceiveWaveFormat calls SetPWaveFormat again, so the format is copied link by link to
    // the end of the chain.
    if (!loadingReadingOrDestroying() && m_output)
        m_output->ReceiveWaveFormat(m_pwfx.get());
}

void TMMDSPComponent::ReceiveWaveFormat(const TWaveFormatEx *f)
{
    SetPWaveFormat(f);
}

std::int32_t TMMDSPComponent::BufferSize() const
{
    // While opened, the aligned size computed in Opened is reported, not the requested one.
    return m_opened ? m_realBufferSize : m_bufferSize;
}

void TMMDSPComponent::SetBufferSize(std::int32_t n)
{
    if (n == m_bufferSize)
        return;
    if (m_started)
        Stopped();
    m_bufferSize = n;
}

void TMMDSPComponent::Opened()
{
    if (m_opened)
        return;
    const TWaveFormatEx *f = PWaveFormat();
    // Rounds down to whole blocks but never below one block; e.g. 1000 bytes give 1000 with
    // nBlockAlign 4 and 996 with 6, and 3 bytes with 4 give 4.
    if (f && f->nBlockAlign > 0) {
        const std::int32_t align = f->nBlockAlign;
        m_realBufferSize = std::max(m_bufferSize - (m_bufferSize % align), align);
    } else {
        m_realBufferSize = m_bufferSize;
    }
    m_opened = true;
    m_started = false;
    m_paused = false;
}

void TMMDSPComponent::Closed()
{
    m_opened = false;
}

void TMMDSPComponent::Started()
{
    // A start before Opened, or a second one, is ignored.
    if (m_opened && !m_started)
        m_started = true;
}

void TMMDSPComponent::Paused()
{
    m_paused = true;
}

void TMMDSPComponent::Restarted()
{
    m_paused = false;
}

void TMMDSPComponent::Stopped()
{
    if (m_started) {
        m_started = false;
        m_paused = false;
    }
}

void TMMDSPComponent::ChainReset() {}

void TMMDSPComponent::BufferReady(PWaveHdr lpWaveHdr)
{
    // The handler sees the buffer before the components downstream of this one do.
    if (OnBufferReady)
        OnBufferReady(this, lpWaveHdr);
    if (m_output)
        m_output->BufferReady(lpWaveHdr);
}

void TMMDSPComponent::BufferLoad(PWaveHdr lpWaveHdr, bool &MoreBuffers)
{
    if (OnBufferLoad)
        OnBufferLoad(this, lpWaveHdr, MoreBuffers);
    // BufferLoad goes upstream after this component's handler, and OnBufferLoaded fires only when
    // the buffer came back with bytes in it.
    if (m_input)
        m_input->BufferLoad(lpWaveHdr, MoreBuffers);
    if (OnBufferLoaded && lpWaveHdr && lpWaveHdr->dwBytesRecorded > 0)
        OnBufferLoaded(this, lpWaveHdr);
}

// ---------------------------------------------------------------------------

TMMDSPComponent *TMMCustomSoundComponent::stretchStart()
{
    // Walks to the chain head; if another sound component lies upstream, the stretch starts at
    // this one. E.g. H→F→S starts at H, while S1→F→S2 starts at S2, F being covered by S1's walk.
    TMMDSPComponent *start = this;
    for (TMMDSPComponent *p = Input(); p; p = p->Input()) {
        if (isSound(p))
            return this;
        start = p;
    }
    return start;
}

void TMMCustomSoundComponent::spread(Notification n)
{
    auto deliver = [&](TMMDSPComponent *c) {
        switch (n) {
        case Notification::Opened:
            // The size given is this component's BufferSize, still the unaligned request, because
            // spread runs before the base Opened sets m_opened.
            c->SetBufferSize(BufferSize());
            c->Opened();
            break;
        case Notification::Closed: c->Closed(); break;
        case Notification::Started: c->Started(); break;
        case Notification::Paused: c->Paused(); break;
        case Notification::Restarted: c->Restarted(); break;
        case Notification::Stopped: c->Stopped(); break;
        case Notification::ChainReset: c->ChainReset(); break;
        }
    };

    if (n == Notification::Closed || n == Notification::Stopped) {
        // The next device downstream hears it first, then the passive
        // members of this device's own stretch.
        for (TMMDSPComponent *c = Output(); c; c = c->Output()) {
            if (isSound(c)) {
                deliver(c);
                break;
            }
        }
        // Skips this component and stops at the next sound one without delivering again, since it
        // has already heard first.
        for (TMMDSPComponent *c = stretchStart(); c; c = c->Output()) {
            if (c == this)
                continue;
            if (isSound(c))
                break;
            deliver(c);
        }
        return;
    }

    // Other notifications go downstream in chain order and include the next sound component, whose
    // own override then spreads further.
    for (TMMDSPComponent *c = stretchStart(); c; c = c->Output()) {
        if (c == this)
            continue;
        deliver(c);
        if (isSound(c))
            break;
    }
}

void TMMCustomSoundComponent::Opened()
{
    // Receivers hear before this component changes its own state.
    spread(Notification::Opened);
    TMMDSPComponent::Opened();
}

void TMMCustomSoundComponent::Closed()
{
    spread(Notification::Closed);
    TMMDSPComponent::Closed();
}

void TMMCustomSoundComponent::Started()
{
    spread(Notification::Started);
    TMMDSPComponent::Started();
}

void TMMCustomSoundComponent::Paused()
{
    spread(Notification::Paused);
    TMMDSPComponent::Paused();
}

void TMMCustomSoundComponent::Restarted()
{
    spread(Notification::Restarted);
    TMMDSPComponent::Restarted();
}

void TMMCustomSoundComponent::Stopped()
{
    spread(Notification::Stopped);
    TMMDSPComponent::Stopped();
}

void TMMCustomSoundComponent::ChainReset()
{
    spread(Notification::ChainReset);
    TMMDSPComponent::ChainReset();
}

// ---------------------------------------------------------------------------

void NotifyLinkChange(TMMDSPComponent *component, bool inputSide, const QString &propName)
{
    auto &list = componentList();
    if (!list)
        return;
    // Take a snapshot: a reaction may not add or remove members, but the
    // walk must not depend on it.
    const std::vector<TMMDSPComponent *> members = *list;
    for (TMMDSPComponent *m : members)
        m->LinkNotify(component, inputSide, propName);
}

std::size_t DSPComponentCount()
{
    const auto &list = componentList();
    return list ? list->size() : 0;
}

TMMDSPComponent *DSPComponentAt(std::size_t index)
{
    const auto &list = componentList();
    return list && index < list->size() ? (*list)[index] : nullptr;
}

void CallSynchronized(const TNotifyEvent &handler, TMMComponent *sender)
{
    if (!handler)
        return;
    TMMDSPThread *thread = nullptr;
    {
        ThreadList &tl = threadList();
        std::lock_guard lock(tl.mutex);
        QCoreApplication *app = QCoreApplication::instance();
        // With no application object, or on the main thread, the handler runs directly.
        const bool onMain = !app || QThread::currentThread() == app->thread();
        if (tl.threads && !onMain) {
            const auto me = std::this_thread::get_id();
            // Only threads registered by TMMDSPThread are recognised, and the lock is released
            // before the handler runs.
            for (TMMDSPThread *t : *tl.threads)
                if (t->ThreadId() == me)
                    thread = t;
        }
    }
    if (thread)
        thread->Synchronize([&] { handler(sender); });
    else
        handler(sender);
}

// ---------------------------------------------------------------------------

TMMDSPThread::TMMDSPThread(TMMDSPComponent *owner)
    : m_owner(owner)
{
    ThreadList &tl = threadList();
    std::lock_guard lock(tl.mutex);
    if (!tl.threads)
        tl.threads = std::make_unique<std::vector<TMMDSPThread *>>();
    tl.threads->push_back(this);
}

TMMDSPThread::~TMMDSPThread()
{
    // Joins before unregistering, so the thread stays findable while Execute may still call
    // CallSynchronized.
    WaitFor();
    ThreadList &tl = threadList();
    std::lock_guard lock(tl.mutex);
    if (tl.threads) {
        std::erase(*tl.threads, this);
        if (tl.threads->empty())
            tl.threads.reset();
    }
}

void TMMDSPThread::Resume()
{
    // Does nothing while a thread is joinable; after WaitFor has joined, Resume starts a new one.
    if (m_thread.joinable())
        return;
    m_thread = std::thread([this] {
        // The id is stored inside the new thread before Execute runs.
        m_threadId.store(std::this_thread::get_id());
        Execute();
    });
}

void TMMDSPThread::WaitFor()
{
    // A call from the worker itself skips the join, since a thread cannot join itself.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void TMMDSPThread::Synchronize(const std::function<void()> &fn)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    // The calling thread blocks until the main thread's event loop runs fn, so the main thread
    // must be processing events.
    QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

std::size_t DSPThreadCount()
{
    ThreadList &tl = threadList();
    std::lock_guard lock(tl.mutex);
    return tl.threads ? tl.threads->size() : 0;
}
