#pragma once
// A built application whose update feed is a TLS test server on 127.0.0.1,
// trusted through the test authority, with the updater's records captured.

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "context.hpp"
#include "sash/app.hpp"
#include "sash/builder.hpp"
#include "sash/command.hpp"
#include "sash/facilities/updater.hpp"
#include "sash/runtime.hpp"
#include "sash_test/assets.hpp"
#include "sash_test/ca.hpp"
#include "sash_test/log_capture.hpp"
#include "sash_test/server.hpp"

namespace velto_test {

inline constexpr std::string_view feed_path = "/desktop-updates/latest.json";

// A feed whose download entry serves every machine, so that only its version decides.
inline std::string feed(std::string_view version) {
    return std::string(R"({"version":")") + std::string(version) +
           R"(","url":"https://dl.velto.example/velto.deb","signature":"c2ln"})";
}

enum class Endpoints { Configured, None };

inline sash::AppHandle build_app(const std::string& origin, Endpoints endpoints = Endpoints::Configured) {
    auto context = velto_desktop::create_application_context(
        sash_test::no_documents(),
        velto_desktop::Settings{origin, "static.velto.example", "cHVia2V5", "Velto"});
    if (endpoints == Endpoints::None)
        context.config.facilities["updater"].as_object()["endpoints"] = boost::json::array{};
    sash::UpdaterOptions options;
    options.extra_ca_file = sash_test::TestCa::global().ca_file().string();
    sash::Builder builder;
    builder.facility(std::make_unique<sash::UpdaterFacility>(options));
    auto built = std::move(builder).build(std::move(context));
    if (!built)
        throw std::runtime_error("the test application could not be built: " + built.error());
    return std::move(built).value();
}

// Runs a task to its end on the runtime; nothing when the generous bound
// passed first, so that a hang fails the test instead of stalling it.
template <class T>
std::optional<T> run_task(sash::Task<T> task, std::chrono::seconds bound = std::chrono::seconds(30)) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    sash::spawn([](sash::Task<T> inner, std::shared_ptr<std::promise<T>> result) -> sash::Task<void> {
        result->set_value(co_await std::move(inner));
    }(std::move(task), promise));
    if (future.wait_for(bound) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

struct Reply {
    bool resolved;
    std::string json;
};

// Replies as the page would receive them, recorded from whatever thread
// delivers them.
class RecordedReplies {
  public:
    sash::Responder responder() {
        auto state = m_state;
        return sash::Responder([state](bool ok, std::string json) {
            std::lock_guard lock(state->mutex);
            state->replies.push_back(Reply{ok, std::move(json)});
            state->changed.notify_all();
        });
    }

    bool wait_for(std::size_t count, std::chrono::seconds bound = std::chrono::seconds(30)) const {
        std::unique_lock lock(m_state->mutex);
        return m_state->changed.wait_for(lock, bound, [&] { return m_state->replies.size() >= count; });
    }

    std::vector<Reply> replies() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->replies;
    }

  private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::vector<Reply> replies;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

inline sash_test::ServerOptions tls_server() {
    sash_test::ServerOptions options;
    options.tls = sash_test::Tls::On;
    return options;
}

class FeedServerTest : public testing::Test {
  protected:
    FeedServerTest() : m_server(tls_server()), m_app(build_app(m_server.origin())) {}

    void answer(int status, std::string body = {}) {
        m_server.set_handler([status, body](const sash_test::Request&, sash_test::Exchange& exchange) {
            exchange.respond(status, {{"Content-Type", "application/json"}}, body);
        });
    }

    // Attached before anything logs, as the capture requires.
    sash_test::LogCapture m_log{"velto_desktop::updater"};
    sash_test::TestServer m_server;
    sash::AppHandle m_app;
};

} // namespace velto_test
