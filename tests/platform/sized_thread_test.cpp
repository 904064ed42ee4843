#include "platform/sized_thread.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <stdexcept>
#include <thread>

using namespace dovoz;

TEST(SizedThread, runs_the_job_on_another_thread_with_the_stack_asked_for)
{
    constexpr std::size_t stack = 8 * 1024 * 1024;
    std::size_t seen = 0;
    std::thread::id ran_on;
    auto result = run_on_thread_with_stack(stack, [&] {
        ran_on = std::this_thread::get_id();
        pthread_attr_t attributes;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
        pthread_attr_getstacksize(&attributes, &seen);
        pthread_attr_destroy(&attributes);
    });
    ASSERT_TRUE(result.is_ok()) << result.error_text();
    EXPECT_NE(ran_on, std::this_thread::get_id());
    EXPECT_GE(seen, stack);
}

TEST(SizedThread, hands_an_exception_back_to_the_waiter)
{
    EXPECT_THROW((void)run_on_thread_with_stack(1024 * 1024, [] { throw std::runtime_error("boom"); }),
        std::runtime_error);
}
