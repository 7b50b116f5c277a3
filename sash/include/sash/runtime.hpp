#pragma once
// The asynchronous runtime: a multi-threaded pool created on first use that runs
// C++20 coroutines. Tasks are detached; nothing joins or cancels them.

#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace sash {

template <class T> using Task = boost::asio::awaitable<T>;

class Runtime {
  public:
    // The process-wide runtime; the first call creates its threads. If a
    // thread cannot be started, the call throws std::runtime_error with the
    // system's reason, the threads started before it have ended, and a later
    // call tries afresh.
    static Runtime& global();

    boost::asio::any_io_executor executor() { return m_context.get_executor(); }

    // Starts a detached task. An exception that leaves the task is dropped.
    void spawn(Task<void> task) {
        boost::asio::co_spawn(m_context, std::move(task), [](std::exception_ptr) {});
    }

  private:
    explicit Runtime(std::size_t threads);

    boost::asio::io_context m_context;
    // Keeps the threads running while no task is queued.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
    std::vector<std::thread> m_threads;
};

inline void spawn(Task<void> task) {
    Runtime::global().spawn(std::move(task));
}

// Suspends the calling task for the duration without holding a thread.
inline Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

// Runs an awaited operation under a time limit. Yields its result, or nothing
// when the limit elapsed first, in which case the operation is cancelled
// (its awaited asynchronous operations get a cancellation signal at once).
template <class T>
Task<std::optional<T>> with_timeout(Task<T> operation, std::chrono::steady_clock::duration limit) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto result = co_await (std::move(operation) || sleep_for(limit));
    if (result.index() == 0)
        co_return std::optional<T>(std::move(std::get<0>(result)));
    co_return std::nullopt;
}

} // namespace sash
