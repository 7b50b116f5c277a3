#pragma once
// What every HTTP client test shares: running a task to its end from the test
// thread, a proxy environment of the test's own making, and a desktop proxy
// setting the test controls.

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sash/runtime.hpp"

namespace sash_http_test {

// Runs the task on Sash's runtime and waits for it; a task that never ends
// is left to the test's CTest time limit, which then names the test.
template <class T> T run_to_end(sash::Task<T> task) {
    auto done = std::make_shared<std::promise<T>>();
    auto future = done->get_future();
    sash::spawn([](sash::Task<T> inner, std::shared_ptr<std::promise<T>> promise) -> sash::Task<void> {
        promise->set_value(co_await std::move(inner));
    }(std::move(task), done));
    return future.get();
}

// Sets environment variables for the life of the object, then puts back
// what was there before.
class ScopedEnvironment {
  public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

  private:
    void remember(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// The desktop's proxy setting as GIO's default resolver reports it. The test
// binary installs a resolver of its own ahead of the system's, answering
// "direct://" unless a test says otherwise.
void set_desktop_proxy(std::string uri);

} // namespace sash_http_test
