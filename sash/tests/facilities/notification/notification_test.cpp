/*
 * Tests the notification facility against a private bus: delivery of the title, body, application
 * name and desktop entry; a bounded queue behind a server that never answers; a bus with no
 * server; no bus at all; and a bus found only through the runtime directory.
 */
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "notification_bus.hpp"
#include "sash/builder.hpp"
#include "sash/facilities/notification.hpp"
#include "sash_test/assets.hpp"
#include "sash_test/temp_dir.hpp"

using namespace std::chrono_literals;

namespace {

// Upper bound for the waits, so a broken set-up fails the test rather than hanging it.
constexpr auto generous = 20s;

sash::Context test_context() {
    // The product name and identifier are what the first test expects back as app_name and the
    // desktop-entry hint.
    sash::Config config;
    config.product_name = "Sash Notification Test";
    config.identifier = "example.sash.notification-test";
    return sash::Context{std::move(config),   sash::AssetTable(sash_test::no_documents()),
                         sash::Image{},       std::nullopt,
                         sash::PackageInfo{}, sash::CommandGate(sash::Grants{})};
}

// The application with the facility registered and set up, as the builder
// leaves it before the event loop starts.
class NotificationFacilityTest : public testing::Test {
  protected:
    // Each test sets up its bus and environment before calling this, so the facility built here
    // finds that bus.
    sash::NotificationFacility& build_app() {
        sash::Builder builder;
        builder.facility(std::make_unique<sash::NotificationFacility>());
        auto built = std::move(builder).build(test_context());
        EXPECT_TRUE(built) << built.error();
        // The handle is kept in the fixture so the returned reference stays valid for the rest of
        // the test.
        m_app = std::make_unique<sash::AppHandle>(std::move(built).value());
        return *m_app->facility<sash::NotificationFacility>();
    }

    std::unique_ptr<sash::AppHandle> m_app;
};

TEST_F(NotificationFacilityTest, PostsTitleAndBodyUnderTheApplicationsNameAndIdentifier) {
    auto bus = sash_test::PrivateSessionBus::start();
    ASSERT_TRUE(bus);
    auto server = sash_test::NotificationServer::start(bus->address(), sash_test::ServerBehaviour::Answer);
    ASSERT_TRUE(server);
    auto& notifications = build_app();

    auto shown = notifications.show("Velto", "3 اعلان جدید در Velto");
    ASSERT_TRUE(shown) << shown.error();
    ASSERT_TRUE(server->wait_for_notifications(1, generous));
    // front is reached only after the wait confirmed at least one record.
    auto received = server->received().front();
    EXPECT_EQ(received.summary, "Velto");
    EXPECT_EQ(received.body, "3 اعلان جدید در Velto");
    EXPECT_EQ(received.app_name, "Sash Notification Test");
    EXPECT_EQ(received.desktop_entry, "example.sash.notification-test");
}

TEST_F(NotificationFacilityTest, AHungServerHoldsNoCallerAndTheQueueStaysBounded) {
    auto bus = sash_test::PrivateSessionBus::start();
    ASSERT_TRUE(bus);
    auto server =
        sash_test::NotificationServer::start(bus->address(), sash_test::ServerBehaviour::NeverAnswer);
    ASSERT_TRUE(server);
    auto& notifications = build_app();

    ASSERT_TRUE(notifications.show("Velto", "first"));
    // The worker is now inside a call the server never answers.
    ASSERT_TRUE(server->wait_for_calls(1, generous));
    // With the worker held by the first call, the test expects exactly 16 more to queue and the
    // 17th to be refused.
    for (int waiting = 0; waiting < 16; ++waiting)
        ASSERT_TRUE(notifications.show("Velto", "waiting")) << "notification " << waiting;
    auto refused = notifications.show("Velto", "one too many");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "too many notifications are waiting to be shown");
}

TEST_F(NotificationFacilityTest, WithoutANotificationServerShowingStillSucceedsAtOnce) {
    auto bus = sash_test::PrivateSessionBus::start();
    ASSERT_TRUE(bus);
    auto& notifications = build_app();
    // Delivery trouble with no name owner is not reported to the caller, so both calls succeed.
    EXPECT_TRUE(notifications.show("Velto", "nobody listens"));
    EXPECT_TRUE(notifications.show("Velto", "still nobody"));
}

TEST_F(NotificationFacilityTest, WithoutAnySessionBusShowingFailsAtOnce) {
    sash_test::TempDir runtime_dir("sash-no-bus");
    // The fresh runtime directory has no "bus" socket, so neither the address variable nor the
    // fallback path leads anywhere.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", runtime_dir.path().c_str(), 1);
    auto& notifications = build_app();

    auto shown = notifications.show("Velto", "no bus");
    ASSERT_FALSE(shown);
    EXPECT_NE(shown.error().find("no D-Bus session bus"), std::string::npos) << shown.error();
}

TEST_F(NotificationFacilityTest, FindsTheUserBusInTheRuntimeDirectoryWithoutAnAddress) {
    sash_test::TempDir runtime_dir("sash-user-bus");
    auto bus = sash_test::PrivateSessionBus::start_in_runtime_dir(runtime_dir.path().string());
    ASSERT_TRUE(bus);
    // The server connects by explicit address; only the facility has to find the bus through the
    // runtime directory.
    auto server = sash_test::NotificationServer::start(bus->address(), sash_test::ServerBehaviour::Answer);
    ASSERT_TRUE(server);
    auto& notifications = build_app();

    ASSERT_TRUE(notifications.show("Velto", "through the user bus"));
    ASSERT_TRUE(server->wait_for_notifications(1, generous));
    EXPECT_EQ(server->received().front().body, "through the user bus");
}

} // namespace
