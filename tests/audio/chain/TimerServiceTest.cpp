/*
 * Tests TimerService, a process-wide registry of periodic callbacks driven by one ticking thread
 * or, in manual mode, by explicit Tick calls. A client registers with a period in milliseconds, an
 * initial suspension count, a callback and an opaque pointer handed back to that callback. Suspend
 * and resume calls move the count, and unregistering the last client stops the thread. The fixture
 * switches to manual ticking so each tick's firings can be counted exactly. Every fixture test
 * expects to start and end with no clients, so a client leaked by one test fails the next.
 */
#include "audio/chain/MMTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Exact tick arithmetic runs on manual ticks so that nothing depends on the
// machine's timing; one test below checks the real thread with wide bounds.
class ManualTicks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Fails early if an earlier test left a client registered, since every count below assumes
        // an empty registry.
        ASSERT_EQ(TimerService::ClientCount(), 0);
        TimerService::SetManualTicking(true);
    }
    void TearDown() override
    {
        // Unregisters only the clients made through add; a client registered directly must remove
        // itself.
        for (TimerClient *c : m_clients)
            TimerService::UnregisterTimerClient(c);
        TimerService::SetManualTicking(false);
        EXPECT_EQ(TimerService::ClientCount(), 0);
    }

    TimerClient *add(int period, int *counter, int disable = 0)
    {
        // The captureless lambda converts to a plain callback; counter travels as the opaque
        // pointer and goes up once per firing.
        TimerClient *c = TimerService::RegisterTimerClient(
            period, disable, [](TimerClient *, void *obj) { ++*static_cast<int *>(obj); },
            counter);
        m_clients.push_back(c);
        return c;
    }

    // Tick numbers (1-based) at which a counter went up over n ticks.
    static std::vector<int> firings(int *counter, int n)
    {
        std::vector<int> at;
        for (int t = 1; t <= n; ++t) {
            const int before = *counter;
            TimerService::Tick();
            // A tick is recorded when the counter changed during it, so the result lists ticks
            // rather than how many firings each tick held.
            if (*counter != before)
                at.push_back(t);
        }
        return at;
    }

    std::vector<TimerClient *> m_clients;
};

TEST_F(ManualTicks, PeriodsRoundUpToWholeTicks)
{
    int p30 = 0, p10 = 0, p92 = 0, p25 = 0;
    // With 25 ms ticks a period rounds up to the next multiple: 30 becomes 50 (every second tick,
    // 10 of 20), 10 and 25 become 25 (every tick), 92 becomes 100 (every fourth tick, 5 of 20).
    add(30, &p30);
    add(10, &p10);
    add(92, &p92);
    add(25, &p25);
    for (int t = 0; t < 20; ++t)
        TimerService::Tick();
    EXPECT_EQ(p30, 10); // every 50 ms
    EXPECT_EQ(p10, 20); // every 25 ms
    EXPECT_EQ(p92, 5);  // every 100 ms
    EXPECT_EQ(p25, 20);
}

TEST_F(ManualTicks, SuspensionsAreCountedAndRestartElapsedTime)
{
    int n = 0;
    TimerClient *c = add(100, &n);
    // Three ticks in, one short of firing.
    EXPECT_TRUE(firings(&n, 3).empty());
    // Two suspensions need two resumptions before the client fires again.
    TimerService::SuspendTimerClient(c);
    TimerService::SuspendTimerClient(c);
    EXPECT_TRUE(firings(&n, 10).empty());
    TimerService::ResumeTimerClient(c);
    EXPECT_TRUE(firings(&n, 10).empty());
    TimerService::ResumeTimerClient(c);
    // Elapsed restarted at 0 with the suspension: four full ticks again.
    EXPECT_EQ(firings(&n, 8), (std::vector<int>{4, 8}));
    // A resumption too many does not make the count negative.
    TimerService::ResumeTimerClient(c);
    // A single suspension stops it again, which shows the surplus resumption left the count at
    // zero.
    TimerService::SuspendTimerClient(c);
    EXPECT_TRUE(firings(&n, 8).empty());
}

TEST_F(ManualTicks, RegisteredDisabledWaitsForResume)
{
    int n = 0;
    // A disable count of 1 registers the client already suspended once, so one resumption starts
    // it, and its 25 ms period then fires on every tick.
    TimerClient *c = add(25, &n, 1);
    EXPECT_TRUE(firings(&n, 3).empty());
    TimerService::ResumeTimerClient(c);
    EXPECT_EQ(firings(&n, 2), (std::vector<int>{1, 2}));
}

TEST_F(ManualTicks, CallbackMayUnregisterItselfAndOthersStillRun)
{
    struct Ctx {
        TimerClient *self = nullptr;
        int calls = 0;
    } ctx;
    int other = 0;
    ctx.self = TimerService::RegisterTimerClient(
        25, 0,
        [](TimerClient *c, void *obj) {
            auto *x = static_cast<Ctx *>(obj);
            ++x->calls;
            // Unregistering from inside its own callback during Tick must not keep the other
            // client from firing in the same tick.
            TimerService::UnregisterTimerClient(c);
        },
        &ctx);
    add(25, &other);
    TimerService::Tick();
    TimerService::Tick();
    EXPECT_EQ(ctx.calls, 1);
    EXPECT_EQ(other, 2);
    // Only the client made through add remains, and TearDown removes it.
    EXPECT_EQ(TimerService::ClientCount(), 1);
}

TEST_F(ManualTicks, UnknownClientsAreIgnored)
{
    int n = 0;
    add(25, &n);
    TimerService::SuspendTimerClient(nullptr);
    TimerService::ResumeTimerClient(nullptr);
    TimerService::UnregisterTimerClient(nullptr);
    // A pointer never returned by registration is ignored by suspend and unregister alike, leaving
    // the real client counted and firing.
    auto *bogus = reinterpret_cast<TimerClient *>(&n);
    TimerService::SuspendTimerClient(bogus);
    TimerService::UnregisterTimerClient(bogus);
    EXPECT_EQ(TimerService::ClientCount(), 1);
    TimerService::Tick();
    EXPECT_EQ(n, 1);
}

TEST(TimerServiceThread, StopsWithLastClientAndStartsAgain)
{
    using namespace std::chrono_literals;
    // Runs on the real thread: Running and TickCount show whether it is alive, and the second
    // round checks that it starts again after stopping.
    ASSERT_EQ(TimerService::ClientCount(), 0);
    EXPECT_FALSE(TimerService::Running());
    for (int round = 0; round < 2; ++round) {
        std::atomic<int> n{0};
        TimerClient *c = TimerService::RegisterTimerClient(
            25, 0, [](TimerClient *, void *o) { ++*static_cast<std::atomic<int> *>(o); }, &n);
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(TimerService::Running());
        // The five-second deadline only bounds a slow machine; three firings of a 25 ms client
        // normally take far less.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (n < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        EXPECT_GE(n, 3) << "round " << round;
        TimerService::UnregisterTimerClient(c);
        EXPECT_FALSE(TimerService::Running());
        // Over 80 ms, about three 25 ms ticks, a thread still running would have moved the tick
        // count.
        const std::uint64_t ticks = TimerService::TickCount();
        std::this_thread::sleep_for(80ms);
        EXPECT_EQ(TimerService::TickCount(), ticks) << "the thread kept ticking";
    }
}

TEST(MicroTimeTest, IsMonotonicMicroseconds)
{
    using namespace std::chrono_literals;
    const std::uint64_t a = MicroTime();
    std::this_thread::sleep_for(20ms);
    const std::uint64_t b = MicroTime();
    // The upper bound rules out a wrong unit, such as nanoseconds, while tolerating a slow sleep.
    EXPECT_GE(b - a, 20000u);
    EXPECT_LT(b - a, 5000000u);
}

} // namespace
