#pragma once
// The account poll run as the program runs it, on a strand of its own of
// Sash's runtime, for the poll's tests and its soak: started with settings
// of the test's choosing and stopped, by cancellation, from outside.

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "account/run_loop.hpp"
#include "context.hpp"
#include "sash/builder.hpp"
#include "sash/facilities/notification.hpp"
#include "sash_test/assets.hpp"
#include "sash_test/ca.hpp"

namespace velto_desktop::testing {

class PollHarness {
  public:
    enum class Notifications { Registered, Absent };

    explicit PollHarness(Notifications notifications) : m_notifications(notifications) {
        account::reset_unread_state_for_tests();
    }
    PollHarness(const PollHarness&) = delete;
    PollHarness& operator=(const PollHarness&) = delete;

    // The application, built on the program's own configuration; with the
    // notification facility unless the harness was made without it.
    const sash::AppHandle& app() {
        if (!m_app) {
            sash::Builder builder;
            if (m_notifications == Notifications::Registered)
                builder.facility(std::make_unique<sash::NotificationFacility>());
            // The poll needs the configuration, not the start page.
            auto built = std::move(builder).build(create_application_context(
                sash_test::no_documents(),
                Settings{"https://velto.example", "static.velto.example", "cHVia2V5", "Velto"}));
            if (!built)
                throw std::runtime_error(built.error());
            m_app = std::make_unique<sash::AppHandle>(std::move(built).value());
        }
        return *m_app;
    }

    // Settings for the origin that trust the test's certificate authority.
    static account::PollSettings settings_for(std::string origin, std::chrono::milliseconds pause,
                                              std::chrono::milliseconds limit) {
        account::PollSettings settings;
        settings.origin = std::move(origin);
        settings.attempt_pause = pause;
        settings.request_limit = limit;
        settings.extra_ca_file = sash_test::TestCa::global().ca_file().string();
        return settings;
    }

    void start(account::PollSettings settings) {
        // A strand of its own, so that the test can cancel the never-ending
        // task from outside without racing its steps.
        m_strand.emplace(boost::asio::make_strand(sash::Runtime::global().executor()));
        auto ended = std::make_shared<std::promise<void>>();
        m_ended = ended->get_future();
        boost::asio::co_spawn(*m_strand, account::run_loop_with(app(), std::move(settings)),
                              boost::asio::bind_cancellation_slot(
                                  m_stop.slot(), [ended](std::exception_ptr) { ended->set_value(); }));
    }

    bool ended_within(std::chrono::milliseconds bound) {
        return m_ended.valid() && m_ended.wait_for(bound) == std::future_status::ready;
    }

    // Cancels the poll and waits, within the bound, for it to end.
    void stop(std::chrono::milliseconds bound) {
        if (!m_strand || ended_within(std::chrono::milliseconds(0)))
            return;
        boost::asio::post(*m_strand, [this] { m_stop.emit(boost::asio::cancellation_type::terminal); });
        ASSERT_TRUE(ended_within(bound)) << "the poll did not stop";
    }

  private:
    const Notifications m_notifications;
    std::unique_ptr<sash::AppHandle> m_app;
    std::optional<boost::asio::strand<boost::asio::any_io_executor>> m_strand;
    boost::asio::cancellation_signal m_stop;
    std::future<void> m_ended;
};

} // namespace velto_desktop::testing
