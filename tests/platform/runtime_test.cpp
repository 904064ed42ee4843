#include "platform/poisonable.h"
#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>

using namespace dovoz;

TEST(Runtime, long_running_tasks_do_not_starve_new_ones)
{
    Runtime runtime;
    constexpr int holders = 64;
    std::latch release(1);
    std::atomic<int> started { 0 };
    for (int i = 0; i < holders; ++i)
        runtime.spawn([&] {
            ++started;
            release.wait();
        });
    // Every holder is parked; one more task must still run.
    std::promise<void> ran;
    runtime.spawn([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    release.count_down();
}

TEST(Runtime, blocking_work_is_awaited_through_its_future)
{
    Runtime runtime;
    auto future = runtime.spawn_blocking([] { return 6 * 7; });
    EXPECT_EQ(future.get(), 42);
    auto failing = runtime.spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(DedicatedMainThread, runs_jobs_in_order_on_one_thread)
{
    DedicatedMainThread main_thread;
    std::vector<int> order;
    std::thread::id first, second;
    main_thread.post([&] { order.push_back(1); first = std::this_thread::get_id(); });
    main_thread.run_and_wait([&] {
        order.push_back(2);
        second = std::this_thread::get_id();
        EXPECT_TRUE(main_thread.is_current());
    });
    EXPECT_EQ(order, (std::vector<int> { 1, 2 }));
    EXPECT_EQ(first, second);
    EXPECT_FALSE(main_thread.is_current());
}

TEST(Poisonable, a_holder_that_throws_poisons_the_value_for_later_holders)
{
    Poisonable<std::vector<int>> guarded;
    {
        auto value = guarded.lock();
        EXPECT_FALSE(value.poisoned());
        value->push_back(1);
    }
    EXPECT_FALSE(guarded.is_poisoned());
    try {
        auto value = guarded.lock();
        value->push_back(2);
        throw std::runtime_error("failed part-way");
    } catch (std::runtime_error const&) {
    }
    EXPECT_TRUE(guarded.is_poisoned());
    auto value = guarded.lock();
    EXPECT_TRUE(value.poisoned());
    EXPECT_EQ(value->size(), 2u); // Still reachable for readers that choose to look.
}
