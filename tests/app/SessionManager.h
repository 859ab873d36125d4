#pragma once

#include <memory>
#include <string>

namespace testutil {

// A session manager of the X desktop, as small as a test needs: it listens
// for XSMP clients on a local ICE socket (SESSION_MANAGER names it), accepts
// them without authentication, registers them with the save-yourself a
// new client is owed, and at endSession() does what a logout does: a
// save-yourself with shutdown and no interaction, then "die" once the
// client says it is done. The protocol runs on a thread of its own.
class SessionManager
{
public:
    SessionManager();
    ~SessionManager();
    SessionManager(const SessionManager &) = delete;
    SessionManager &operator=(const SessionManager &) = delete;

    // The value for SESSION_MANAGER; empty when listening failed (error()).
    [[nodiscard]] const std::string &address() const;
    [[nodiscard]] const std::string &error() const;

    // True once a client has registered and answered its first save-yourself.
    bool waitForClient(double seconds);
    // Save-yourself (shutdown), then die after the client's save-yourself-done.
    void endSession();
    // True once the client answered the shutdown's save-yourself and was
    // told to die.
    bool waitForDie(double seconds);

    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace testutil
