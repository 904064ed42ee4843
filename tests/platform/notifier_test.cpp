/*
 * Checks that a waiter counts notifications from its registration on, not from the moment it
 * sleeps. Users therefore register first, test their condition next and wait last.
 */
#include "platform/notifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace dovoz;
using namespace std::chrono_literals;

TEST(Notifier, a_notification_after_registration_is_never_lost)
{
    Notifier notifier;
    // Notified between the registration and the sleep: the sleep returns at once.
    auto early = notifier.register_waiter();
    notifier.notify_waiters();
    early.wait();

    // A notification before the registration does not count for it.
    auto late = notifier.register_waiter();
    EXPECT_FALSE(late.wait_until(std::chrono::steady_clock::now() + 20ms));
}

TEST(Notifier, wakes_every_registered_waiter)
{
    Notifier notifier;
    std::atomic<bool> flag { false };
    std::atomic<int> woken { 0 };
    std::atomic<int> registered { 0 };
    std::vector<std::thread> waiters;
    for (int index = 0; index < 4; ++index) {
        waiters.emplace_back([&] {
            for (;;) {
                // Registering before reading the flag closes the gap: a notification between the
                // check and the wait still ends the wait.
                auto waiter = notifier.register_waiter();
                ++registered;
                if (flag)
                    break;
                waiter.wait();
            }
            ++woken;
        });
    }
    while (registered < 4)
        std::this_thread::sleep_for(1ms);
    // Set before notifying. In the other order a woken thread could still read false, register
    // again and sleep with no further notification to come.
    flag = true;
    notifier.notify_waiters();
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(woken, 4);
}
