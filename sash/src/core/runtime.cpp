#include "sash/runtime.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <system_error>

namespace sash {

// The threads are the runtime's own rather than a pool's: a pool that fails
// to start its second thread joins the first on the way out, which waits
// forever for work that never ends. Here the started threads are told to
// stop before they are joined, so a failed start ends as an error at once.
Runtime::Runtime(std::size_t threads)
    : m_context(static_cast<int>(threads)), m_work(m_context.get_executor()) {
    try {
        m_threads.reserve(threads);
        for (std::size_t i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { m_context.run(); });
    } catch (const std::system_error& error) {
        m_context.stop();
        for (std::thread& thread : m_threads)
            thread.join();
        throw std::runtime_error("the runtime could not start its threads: " + error.code().message());
    }
}

Runtime& Runtime::global() {
    // Never destroyed: detached tasks may still run while the process ends,
    // and joining threads of which one blocks in accept would hang the exit.
    static Runtime* runtime = new Runtime(std::max(4u, std::thread::hardware_concurrency()));
    return *runtime;
}

} // namespace sash
