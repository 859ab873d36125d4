/*
 * Runs a minimal XSMP session manager for tests on a thread of its own. The constructor sets up
 * SMlib and the ICE listeners, keeps only the local ones, opens a non-blocking wake pipe and
 * starts State::run. run polls the pipe, the listeners and every accepted connection. The SMlib
 * callbacks below run inside run's IceProcessMessages calls and report progress by setting the
 * registered or died flag under State::mutex, and waitForClient and waitForDie block on the
 * condition variable for those flags. endSession and the destructor only set a request and write
 * to the pipe, so protocol calls stay on the protocol thread while it runs.
 */
#include "SessionManager.h"

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace testutil {

struct SessionManager::State {
    std::string address;
    std::string error;
    int listenCount = 0;
    // Owned array of every listener IceListenForConnections returned, freed in the destructor;
    // local holds the subset run polls.
    IceListenObj *listenObjs = nullptr;
    std::vector<IceListenObj> local;
    // run polls and drains the read end [0]. endSession and the destructor write one byte to [1],
    // so poll returns at once instead of after its 200 ms timeout.
    int wake[2] = {-1, -1};
    std::thread thread;
    // Checked at the top of each pass in run; only the destructor sets it.
    std::atomic<bool> stop{false};

    // Touched on the protocol thread only.
    SmsConn client = nullptr;
    // Comes from the last connection newClient saw. A later client replaces it, and only this one
    // gets the shutdown save-yourself.
    IceConn clientIce = nullptr;
    // Set just before the shutdown save-yourself. This lets saveYourselfDone tell the shutdown
    // answer from the first one, and makes run act on endSession's request only once.
    bool shuttingDown = false;

    // Guards the three flags below, which cross threads, and changed is signalled each time note
    // sets one. The flags never go back to false, so a wait started after one is set returns true
    // at once.
    std::mutex mutex;
    std::condition_variable changed;
    bool registered = false;    // first save-yourself answered
    bool died = false;          // shutdown answered, die sent
    bool endRequested = false;

    void run();
    // Sets the flag under the lock and notifies after releasing it. Waiters test the flag under
    // the same mutex, so a notify that comes before the wait starts is not lost.
    void note(bool State::*flag)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            this->*flag = true;
        }
        changed.notify_all();
    }
};

namespace {

// A client that hangs up is an ordinary end here; libICE's default
// handler would end the test process.
void ignoreIoError(IceConn) {}

// Accepts every host name; it is passed both to SmsInitialize and to each kept listener.
Bool anyHost(char *)
{
    return True; // a private test socket: no authentication
}

// Replies with a fresh client ID whatever previousId held and frees both strings. It then asks for
// a local save-yourself without shutdown, and the answer to that sets registered.
Status registerClient(SmsConn conn, SmPointer data, char *previousId)
{
    auto *s = static_cast<SessionManager::State *>(data);
    char *id = SmsGenerateClientID(conn);
    const Status ok = SmsRegisterClientReply(conn, id);
    std::free(id);
    std::free(previousId);
    // A client that is new to the session is owed a local save-yourself.
    SmsSaveYourself(conn, SmSaveLocal, False, SmInteractStyleNone, False);
    (void)s;
    return ok;
}

// The same callback answers both save-yourselfs, and shuttingDown tells them apart, so died means
// die has already been sent.
void saveYourselfDone(SmsConn conn, SmPointer data, Bool)
{
    auto *s = static_cast<SessionManager::State *>(data);
    if (s->shuttingDown) {
        SmsDie(conn);
        s->note(&SessionManager::State::died);
    } else {
        s->note(&SessionManager::State::registered);
    }
}

void interactRequest(SmsConn conn, SmPointer, int)
{
    SmsInteract(conn); // never asked for with style "none"; answered all the same
}

void interactDone(SmsConn, SmPointer, Bool) {}

void saveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}

// Grants phase 2 at once, so a client asking for it still reaches save-yourself-done.
void saveYourselfPhase2Request(SmsConn conn, SmPointer)
{
    SmsSaveYourselfPhase2(conn);
}

// Frees the reasons and forgets the tracked client when it is the one closing, so run does not
// clean it up a second time, then releases the SMlib connection.
void closeConnection(SmsConn conn, SmPointer data, int count, char **reasons)
{
    auto *s = static_cast<SessionManager::State *>(data);
    SmFreeReasons(count, reasons);
    if (conn == s->client)
        s->client = nullptr;
    // The ICE connection is closed when its peer hangs up.
    SmsCleanUp(conn);
}

// Properties are not kept: each one and the array are freed, and getProperties always answers with
// none.
void setProperties(SmsConn, SmPointer, int count, SmProp **props)
{
    for (int i = 0; i < count; ++i)
        SmFreeProperty(props[i]);
    std::free(props);
}

void deleteProperties(SmsConn, SmPointer, int count, char **names)
{
    for (int i = 0; i < count; ++i)
        std::free(names[i]);
    std::free(names);
}

void getProperties(SmsConn conn, SmPointer)
{
    SmsReturnProperties(conn, 0, nullptr);
}

// Accepts every client and records it as the tracked client. It then clears the callback table,
// fills all ten callbacks with the shared State as their data, and returns 1.
Status newClient(SmsConn conn, SmPointer data, unsigned long *mask, SmsCallbacks *cb, char **)
{
    auto *s = static_cast<SessionManager::State *>(data);
    s->client = conn;
    s->clientIce = SmsGetIceConnection(conn);
    std::memset(cb, 0, sizeof *cb);
    cb->register_client.callback = registerClient;
    cb->register_client.manager_data = data;
    cb->interact_request.callback = interactRequest;
    cb->interact_request.manager_data = data;
    cb->interact_done.callback = interactDone;
    cb->interact_done.manager_data = data;
    cb->save_yourself_request.callback = saveYourselfRequest;
    cb->save_yourself_request.manager_data = data;
    cb->save_yourself_phase2_request.callback = saveYourselfPhase2Request;
    cb->save_yourself_phase2_request.manager_data = data;
    cb->save_yourself_done.callback = saveYourselfDone;
    cb->save_yourself_done.manager_data = data;
    cb->close_connection.callback = closeConnection;
    cb->close_connection.manager_data = data;
    cb->set_properties.callback = setProperties;
    cb->set_properties.manager_data = data;
    cb->delete_properties.callback = deleteProperties;
    cb->delete_properties.manager_data = data;
    cb->get_properties.callback = getProperties;
    cb->get_properties.manager_data = data;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask
        | SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask
        | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask
        | SmsGetPropertiesProcMask;
    return 1;
}

} // namespace

void SessionManager::State::run()
{
    // A connection leaves this list on an I/O error from IceProcessMessages or when run ends.
    std::vector<IceConn> open; // every accepted connection until it hangs up
    while (!stop) {
        std::vector<pollfd> fds;
        fds.push_back({wake[0], POLLIN, 0});
        for (IceListenObj l : local)
            fds.push_back({IceGetListenConnectionNumber(l), POLLIN, 0});
        // A copy, because the loop below erases from open while the indices into fds must keep the
        // order in which the descriptors were pushed.
        const std::vector<IceConn> conns = open;
        for (IceConn c : conns)
            fds.push_back({IceConnectionNumber(c), POLLIN, 0});
        // The 200 ms timeout lets stop be seen even without a byte on the pipe. A failed poll,
        // such as one interrupted by a signal, just starts the pass again.
        if (::poll(fds.data(), fds.size(), 200) < 0)
            continue;
        if (fds[0].revents & POLLIN) {
            char c;
            // The pipe is non-blocking, so this reads until the pipe is empty and read returns -1,
            // leaving no stale byte to wake the next poll.
            while (::read(wake[0], &c, 1) == 1) {
            }
        }
        bool end = false;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // Read under the lock because endSession sets endRequested from another thread.
            end = endRequested && !shuttingDown;
        }
        // With no client yet, the request stays pending and is tried again on each pass, so a
        // client that connects later still gets the shutdown.
        if (end && client) {
            shuttingDown = true;
            SmsSaveYourself(client, SmSaveBoth, True, SmInteractStyleNone, False);
        }
        // Index 0 is the wake pipe; the listeners and then the connections follow in the order
        // they were pushed.
        std::size_t at = 1;
        for (IceListenObj l : local) {
            if (fds[at++].revents & POLLIN) {
                IceAcceptStatus status;
                if (IceConn c = IceAcceptConnection(l, &status))
                    open.push_back(c);
            }
        }
        for (IceConn c : conns) {
            if (!(fds[at++].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (IceProcessMessages(c, nullptr, nullptr) == IceProcessMessagesIOError) {
                open.erase(std::remove(open.begin(), open.end(), c), open.end());
                if (c == clientIce) {
                    if (client)
                        SmsCleanUp(client);
                    client = nullptr;
                    clientIce = nullptr;
                }
                // Without shutdown negotiation, IceCloseConnection closes at once instead of
                // asking a peer that has already gone.
                IceSetShutdownNegotiation(c, False);
                IceCloseConnection(c);
            }
        }
    }
    for (IceConn c : open) {
        IceSetShutdownNegotiation(c, False);
        IceCloseConnection(c);
    }
    if (client)
        SmsCleanUp(client);
    client = nullptr;
    clientIce = nullptr;
}

SessionManager::SessionManager() : m_state(std::make_unique<State>())
{
    State &s = *m_state;
    char err[256] = {};
    IceSetIOErrorHandler(ignoreIoError);
    // On any failure, error is set, address stays empty and no thread starts, so waitForClient
    // just times out.
    if (!SmsInitialize("quenvar-tests", "1.0", newClient, &s, anyHost, sizeof err, err)) {
        s.error = std::string("SmsInitialize: ") + err;
        return;
    }
    if (!IceListenForConnections(&s.listenCount, &s.listenObjs, sizeof err, err)) {
        s.error = std::string("IceListenForConnections: ") + err;
        return;
    }
    // Local sockets only: the test's clients are on this machine.
    std::string ids;
    for (int i = 0; i < s.listenCount; ++i) {
        char *id = IceGetListenConnectionString(s.listenObjs[i]);
        const std::string text = id ? id : "";
        std::free(id);
        // Keeps only listeners whose connection string starts with local/ or unix/. The others
        // stay in listenObjs to be freed, but are never polled.
        if (text.rfind("local/", 0) != 0 && text.rfind("unix/", 0) != 0)
            continue;
        IceSetHostBasedAuthProc(s.listenObjs[i], anyHost);
        s.local.push_back(s.listenObjs[i]);
        // address becomes the kept strings joined by commas; kept listeners a and b give "a,b".
        ids += (ids.empty() ? "" : ",") + text;
    }
    if (s.local.empty()) {
        s.error = "no local ICE socket";
        return;
    }
    // Non-blocking so that run's drain loop ends; close-on-exec keeps the pipe out of programs the
    // tests start.
    if (::pipe2(s.wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        s.error = "pipe failed";
        return;
    }
    s.address = ids;
    // s lives in the heap-owned State, so the reference the thread holds stays valid until the
    // destructor joins it.
    s.thread = std::thread([&s] { s.run(); });
}

SessionManager::~SessionManager()
{
    State &s = *m_state;
    // The thread exists only when the constructor got through every step.
    if (s.thread.joinable()) {
        s.stop = true;
        (void)!::write(s.wake[1], "x", 1);
        s.thread.join();
    }
    // Freed even when a later constructor step failed, since listenObjs is set as soon as
    // listening worked.
    if (s.listenObjs)
        IceFreeListenObjs(s.listenCount, s.listenObjs);
    for (int fd : s.wake)
        if (fd >= 0)
            ::close(fd);
}

const std::string &SessionManager::address() const
{
    return m_state->address;
}

const std::string &SessionManager::error() const
{
    return m_state->error;
}

bool SessionManager::waitForClient(double seconds)
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    // Returns the flag's value when the wait ends: true at once if the client registered before
    // the call, false if the seconds run out first.
    return m_state->changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                     [this] { return m_state->registered; });
}

// Sets the request under the lock, then wakes run. If the constructor failed before pipe2, wake[1]
// is -1 and the failed write is ignored.
void SessionManager::endSession()
{
    {
        const std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->endRequested = true;
    }
    (void)!::write(m_state->wake[1], "x", 1);
}

// The same wait as waitForClient, but on died, which saveYourselfDone sets only after sending die.
bool SessionManager::waitForDie(double seconds)
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    return m_state->changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                     [this] { return m_state->died; });
}

} // namespace testutil
