#include <gtest/gtest.h>

#include "sash/gate.hpp"

namespace {

struct GateCase {
    const char* name;
    const char* command;
    const char* document;
    const char* refusal; // nullptr: the command goes on
};

void PrintTo(const GateCase& c, std::ostream* os) {
    *os << c.name;
}

class GateTest : public testing::TestWithParam<GateCase> {};

TEST_P(GateTest, DecidesLikeThePagesExpect) {
    const auto& c = GetParam();
    sash::CommandGate gate(sash::Grants{});
    auto verdict = gate.check(c.command, c.document);
    if (c.refusal == nullptr)
        EXPECT_FALSE(verdict.has_value()) << *verdict;
    else
        EXPECT_EQ(verdict.value_or("<passed>"), c.refusal);
}

constexpr const char* start_page = "sash://localhost/index.html";
constexpr const char* panel = "https://velto.example/admin/index";

INSTANTIATE_TEST_SUITE_P(
    EmptyGrants, GateTest,
    testing::Values(GateCase{"ProgramCommandFromStartPageGoesOn", "check_for_updates", start_page, nullptr},
                    GateCase{"UnknownProgramCommandFromStartPageGoesOn", "no_such_command", start_page,
                             nullptr},
                    GateCase{"AnyAddressOnTheLocalSchemeIsLocal", "check_for_updates",
                             "sash://localhost/admin?x=1", nullptr},
                    GateCase{"ProgramCommandFromPanelIsRefused", "check_for_updates", panel,
                             "Command check_for_updates not allowed by ACL"},
                    GateCase{"LocalHostOverHttpIsRemote", "check_for_updates", "http://localhost/index.html",
                             "Command check_for_updates not allowed by ACL"},
                    GateCase{"FacilityCommandFromStartPageIsRefused", "plugin:dialog|message", start_page,
                             "Command plugin:dialog|message not allowed by ACL"},
                    GateCase{"FacilityCommandFromPanelIsRefused", "plugin:notification|notify", panel,
                             "Command plugin:notification|notify not allowed by ACL"},
                    GateCase{"OpenerCommandIsRefused", "plugin:opener|open_url", panel,
                             "Command plugin:opener|open_url not allowed by ACL"},
                    GateCase{"CoreEventListenIsRefused", "plugin:event|listen", start_page,
                             "Command plugin:event|listen not allowed by ACL"},
                    GateCase{"FacilityWithoutCommandPartIsRefusedWithNameAsSent", "plugin:fs", start_page,
                             "Command plugin:fs not allowed by ACL"},
                    GateCase{"ChannelFetchPassesWithoutGrant", "plugin:__channel__|fetch", panel, nullptr},
                    GateCase{"ChannelFetchLookalikeIsRefused", "plugin:__channel__|fetch|x", panel,
                             "Command plugin:__channel__|fetch|x not allowed by ACL"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GateTest, GrantedCommandPassesOnlyForItsOrigin) {
    sash::Grants grants;
    grants.allowed["plugin:os|platform"] = {"https://velto.example"};
    grants.denied.insert("plugin:os|arch");
    sash::CommandGate gate(std::move(grants));
    EXPECT_FALSE(gate.check("plugin:os|platform", "https://velto.example/store/index").has_value());
    EXPECT_TRUE(gate.check("plugin:os|platform", "https://other.example/").has_value());
    EXPECT_TRUE(gate.check("plugin:os|platform", start_page).has_value());
    EXPECT_TRUE(gate.check("plugin:os|arch", "https://velto.example/").has_value());
}

TEST(CommandNameTest, SplitsFacilityCommandsAtTheFirstBar) {
    auto plain = sash::split_command_name("check_for_updates");
    EXPECT_FALSE(plain.is_facility);
    EXPECT_EQ(plain.command, "check_for_updates");

    auto facility = sash::split_command_name("plugin:opener|open_url|extra");
    EXPECT_TRUE(facility.is_facility);
    EXPECT_EQ(facility.facility, "opener");
    EXPECT_EQ(facility.command, "open_url");

    auto bare = sash::split_command_name("plugin:opener");
    EXPECT_TRUE(bare.is_facility);
    EXPECT_EQ(bare.facility, "opener");
    EXPECT_EQ(bare.command, "");
}

} // namespace
