#include <atomic>
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "sash/runtime.hpp"

using namespace std::chrono_literals;

namespace {

sash::Task<int> slow_value(std::chrono::milliseconds delay, int value) {
    co_await sash::sleep_for(delay);
    co_return value;
}

TEST(RuntimeTest, WithTimeoutYieldsTheResultWhenItComesFirst) {
    std::promise<std::optional<int>> outcome;
    // A coroutine lambda's captures live in its closure, which is gone once
    // this statement ends, while the task runs on; what the task uses is
    // therefore passed as a parameter, which the coroutine frame keeps.
    sash::spawn([](std::promise<std::optional<int>>& outcome) -> sash::Task<void> {
        outcome.set_value(co_await sash::with_timeout(slow_value(10ms, 7), 10s));
    }(outcome));
    auto future = outcome.get_future();
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(future.get(), 7);
}

TEST(RuntimeTest, WithTimeoutCancelsTheOperationWhenTheLimitElapses) {
    std::promise<std::optional<int>> outcome;
    auto started = std::chrono::steady_clock::now();
    sash::spawn([](std::promise<std::optional<int>>& outcome) -> sash::Task<void> {
        outcome.set_value(co_await sash::with_timeout(slow_value(1h, 7), 50ms));
    }(outcome));
    auto future = outcome.get_future();
    // The hour-long sleep must have been cancelled, not waited for.
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(future.get(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(RuntimeTest, AnExceptionLeavingATaskIsDropped) {
    std::promise<void> after;
    sash::spawn([]() -> sash::Task<void> {
        co_await sash::sleep_for(1ms);
        throw std::runtime_error("dropped");
    }());
    sash::spawn([](std::promise<void>& after) -> sash::Task<void> {
        co_await sash::sleep_for(5ms);
        after.set_value();
    }(after));
    EXPECT_EQ(after.get_future().wait_for(30s), std::future_status::ready);
}

} // namespace
