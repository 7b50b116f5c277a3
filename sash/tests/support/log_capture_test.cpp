/*
 * Tests of LogCapture against real loggers from sash::log::target: each test attaches a capture to
 * a named target, logs through that target, and reads the records back, including one written from
 * another thread and awaited with wait_for. A target starts silent, at level off with no sinks,
 * and a capture must put it back that way when destroyed.
 */
#include "sash_test/log_capture.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "sash/log.hpp"

namespace {

using namespace std::chrono_literals;
using sash_test::LogCapture;

TEST(LogCapture, RecordsLevelsAndMessagesAtOrAboveItsLevel) {
    auto logger = sash::log::target("sash_test::levels");
    // The capture's level is info, so the debug line below is dropped and only the info and warn
    // lines are kept, in that order, giving two records.
    LogCapture capture("sash_test::levels", spdlog::level::info);
    logger->debug("hidden");
    logger->info("shown {}", 1);
    logger->warn("careful");

    auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, spdlog::level::info);
    EXPECT_EQ(records[0].message, "shown 1");
    EXPECT_EQ(records[1].level, spdlog::level::warn);
    EXPECT_EQ(records[1].message, "careful");
    EXPECT_TRUE(capture.contains("care"));
    EXPECT_FALSE(capture.contains("hidden"));
}

TEST(LogCapture, LeavesTheTargetSilentAgainAfterwards) {
    auto logger = sash::log::target("sash_test::restore");
    ASSERT_EQ(logger->level(), spdlog::level::off);
    ASSERT_TRUE(logger->sinks().empty());
    {
        LogCapture capture("sash_test::restore");
        EXPECT_EQ(logger->level(), spdlog::level::trace);
        logger->trace("during");
        EXPECT_EQ(capture.records().size(), 1u);
    }
    EXPECT_EQ(logger->level(), spdlog::level::off);
    EXPECT_TRUE(logger->sinks().empty());
}

TEST(LogCapture, CapturesOnlyItsOwnTarget) {
    LogCapture capture("sash_test::mine");
    sash::log::target("sash_test::other")->error("elsewhere");
    EXPECT_TRUE(capture.records().empty());
}

TEST(LogCapture, WaitsForARecordFromAnotherThread) {
    LogCapture capture("sash_test::waiting");
    std::thread writer([] {
        std::this_thread::sleep_for(50ms);
        sash::log::target("sash_test::waiting")->info("from the worker");
    });
    EXPECT_TRUE(capture.wait_for("worker"));
    writer.join();
    // Nothing matching is ever logged, so wait_for gives up after the 10ms bound and answers false
    // instead of blocking.
    EXPECT_FALSE(capture.wait_for("never logged", 10ms));
}

} // namespace
