/*
 * Runs the refusal probe with an http feed address and expects start-up to exit with status 101
 * and an error naming the endpoint's scheme.
 */
#include <gtest/gtest.h>

#include "sash_test/process.hpp"

namespace {

TEST(UpdaterSetUp, AnHttpFeedAddressStopsStartUp) {
    const auto exit = sash_test::run_to_exit({VELTO_REFUSAL_PROBE, "http://127.0.0.1:9"});
    EXPECT_EQ(exit.status, 101);
    EXPECT_EQ(exit.stderr_text,
              "error while running velto-desktop: the updater endpoint "
              "\"http://127.0.0.1:9/desktop-updates/latest.json\" does not use the https scheme\n");
}

} // namespace
