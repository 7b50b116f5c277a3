#pragma once
// The asynchronous runtime: a multi-threaded pool created on first use that runs
// C++20 coroutines. Tasks are detached; nothing joins or cancels them.

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace sash {

template <class T> using Task = boost::asio::awaitable<T>;

class Runtime {
public:
    // The process-wide runtime; the first call creates its threads.
    static Runtime& global();

    boost::asio::any_io_executor executor() { return m_pool.get_executor(); }

    // Starts a detached task. An exception that leaves the task is dropped.
    void spawn(Task<void> task) {
        boost::asio::co_spawn(m_pool, std::move(task), [](std::exception_ptr) {});
    }

private:
    explicit Runtime(std::size_t threads) : m_pool(threads) {}
    boost::asio::thread_pool m_pool;
};

inline void spawn(Task<void> task) { Runtime::global().spawn(std::move(task)); }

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
