/*
 * Tests the shell's context helpers. They build the program configuration and content security
 * policy from a Settings value, derive an application identifier from an origin, and create the
 * application context with its package info and command gate. They also decode the default window
 * icon, read grants, turn a password into a vault key and choose the edition from an identifier.
 * Most tests share example_settings, so the expected identifier, policy hosts and updater endpoint
 * all follow from its origin. Each parameterised suite carries a name field that PrintTo prints
 * and that also becomes the generated test name.
 */
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "context.hpp"
#include "main/shell.hpp"
#include "sash_test/assets.hpp"

namespace {

using velto_desktop::Settings;

Settings example_settings() {
    // The first value is the service origin that the identifier, the policy and the updater
    // endpoint below derive from. The second is the static host, the third reappears as the
    // updater's pubkey and the fourth matches the expected product name.
    return Settings{"https://velto.example", "static.velto.example", "cHVia2V5", "Velto"};
}

TEST(ConfigurationTest, HoldsTheProgramsValues) {
    auto config = velto_desktop::make_config(example_settings());
    EXPECT_EQ(config.product_name, "Velto");
    // The version is not among the settings. It matches the package version parsed in the context
    // test below.
    EXPECT_EQ(config.version, "1.0.9");
    // The origin's host labels are reversed and ".desktop" is appended, as IdentifierTest checks:
    // velto.example gives example.velto.desktop.
    EXPECT_EQ(config.identifier, "example.velto.desktop");
    EXPECT_TRUE(config.app.windows.empty());
    EXPECT_FALSE(config.app.inject_page_api);
    EXPECT_EQ(config.build.frontend_dist, "../src");
    EXPECT_TRUE(config.packaging.active);
    EXPECT_FALSE(config.packaging.create_updater_artifacts);
    EXPECT_FALSE(config.packaging.publisher.has_value());
    EXPECT_FALSE(config.packaging.copyright.has_value());
    EXPECT_EQ(config.packaging.icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.icns", "icons/icon.ico"}));
    // Only the updater facility is configured. Its endpoint is the service origin followed by
    // /desktop-updates/latest.json, and its pubkey is the third settings value unchanged.
    ASSERT_EQ(config.facilities.size(), 1u);
    EXPECT_EQ(
        boost::json::serialize(config.facilities.at("updater")),
        R"({"active":true,"dialog":true,"endpoints":["https://velto.example/desktop-updates/latest.json"],)"
        R"("pubkey":"cHVia2V5"})");
}

TEST(ConfigurationTest, PolicyNamesTheServiceItsSubdomainsAndTheStaticSite) {
    // The subdomain wildcard is allowed only in default-src and connect-src. The static host
    // appears only in connect-src, and images may come from any https source or data: URLs.
    EXPECT_EQ(
        velto_desktop::content_security_policy(example_settings()),
        "default-src 'self' https://velto.example https://*.velto.example; "
        "script-src 'self' 'unsafe-inline' https://velto.example; "
        "style-src 'self' 'unsafe-inline' https://velto.example; "
        "img-src 'self' data: https:; "
        "connect-src 'self' https://velto.example https://*.velto.example https://static.velto.example");
}

// One row of the identifier table: its name labels the generated test, and the origin is expected
// to map to the identifier.
struct IdentifierCase {
    const char* name;
    const char* origin;
    const char* identifier;
};

void PrintTo(const IdentifierCase& c, std::ostream* os) {
    *os << c.name;
}

class IdentifierTest : public testing::TestWithParam<IdentifierCase> {};

TEST_P(IdentifierTest, ReversesTheHostsLabels) {
    EXPECT_EQ(velto_desktop::application_identifier(GetParam().origin), GetParam().identifier);
}

// The third row shows that a port in the origin leaves the identifier unchanged.
INSTANTIATE_TEST_SUITE_P(
    Origins, IdentifierTest,
    testing::Values(IdentifierCase{"TwoLabels", "https://velto.example", "example.velto.desktop"},
                    IdentifierCase{"ThreeLabels", "https://app.velto.io", "io.velto.app.desktop"},
                    IdentifierCase{"PortIsNotPartOfTheHost", "https://velto.example:8443",
                                   "example.velto.desktop"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContextTest, PackageVersionIsParsedAndTheGateGrantsNothing) {
    auto context = velto_desktop::create_application_context(sash_test::no_documents(), example_settings());
    const auto& version = context.package_info.version;
    EXPECT_EQ(version.major, 1u);
    EXPECT_EQ(version.minor, 0u);
    EXPECT_EQ(version.patch, 9u);
    EXPECT_TRUE(version.pre.empty());
    EXPECT_TRUE(version.build.empty());
    EXPECT_EQ(version.to_string(), "1.0.9");
    EXPECT_EQ(context.package_info.name, "Velto");
    EXPECT_EQ(context.package_info.description, "Velto desktop app shell");
    EXPECT_EQ(context.package_info.package_name, "velto-desktop");
    EXPECT_EQ(context.package_info.authors, "Velto");
    EXPECT_FALSE(context.app_icon.has_value());
    // Only check_for_updates asked from the local page gives no value. The same command from the
    // service's origin, and the OS plugin command from the local page, both give one.
    EXPECT_TRUE(context.gate.check("plugin:os|platform", "sash://localhost/index.html").has_value());
    EXPECT_FALSE(context.gate.check("check_for_updates", "sash://localhost/index.html").has_value());
    EXPECT_TRUE(context.gate.check("check_for_updates", "https://velto.example/admin/index").has_value());
}

TEST(ContextTest, DefaultWindowIconIsTheDecoded32PixelIcon) {
    auto icon = velto_desktop::default_window_icon();
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // 32 by 32 pixels at four RGBA bytes each make 4096 bytes.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // The tile's corners are transparent, its middle opaque.
    EXPECT_EQ(icon.rgba[3], 0);
    // (16 * 32 + 16) * 4 + 3 = 2115, the alpha byte of the pixel at row 16, column 16.
    EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

TEST(GrantsTest, ACapabilityThisBuildCannotReadIsNotSilentlyIgnored) {
    EXPECT_NO_THROW(velto_desktop::grants_from_json(R"({"capabilities": []})"));
    // A capability object holding only an identifier makes the parse throw instead of being
    // dropped from the grants.
    EXPECT_ANY_THROW(velto_desktop::grants_from_json(R"({"capabilities": [{"identifier": "x"}]})"));
}

struct VaultKeyCase {
    const char* name;
    std::string password;
    std::vector<std::uint8_t> key;
};

void PrintTo(const VaultKeyCase& c, std::ostream* os) {
    *os << c.name;
}

class VaultKeyTest : public testing::TestWithParam<VaultKeyCase> {};

TEST_P(VaultKeyTest, IsThePasswordsBytesUnchanged) {
    auto key = velto_desktop::vault_key_from_password(GetParam().password);
    EXPECT_EQ(key, GetParam().key);
    // The key length counts UTF-8 bytes, not characters: the two letters give four bytes, and an
    // empty password gives an empty key.
    EXPECT_EQ(key.size(), GetParam().password.size());
}

INSTANTIATE_TEST_SUITE_P(Passwords, VaultKeyTest,
                         testing::Values(VaultKeyCase{"Empty", "", {}},
                                         VaultKeyCase{
                                             "TwoPersianLetters", "\u0633\u0644", {0xD8, 0xB3, 0xD9, 0x84}},
                                         VaultKeyCase{"AsciiWithBlank", "a b", {'a', ' ', 'b'}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct EditionCase {
    const char* name;
    std::string identifier;
    velto_desktop::Edition edition;
};

void PrintTo(const EditionCase& c, std::ostream* os) {
    *os << c.name;
}

class EditionTest : public testing::TestWithParam<EditionCase> {};

TEST_P(EditionTest, FollowsTheExactSuffix) {
    EXPECT_EQ(velto_desktop::edition_for(GetParam().identifier), GetParam().edition);
}

using velto_desktop::Edition;
// Demo is chosen only when the identifier ends exactly in ".demo", compared case-sensitively.
// ".demo" alone qualifies, while "demo", a capital D, a missing point, an extra letter or a
// trailing blank all stay Normal.
INSTANTIATE_TEST_SUITE_P(Identifiers, EditionTest,
                         testing::Values(EditionCase{"Configured", "example.velto.desktop", Edition::Normal},
                                         EditionCase{"DemoSuffix", "example.velto.demo", Edition::Demo},
                                         EditionCase{"ExactlyTheSuffix", ".demo", Edition::Demo},
                                         EditionCase{"Empty", "", Edition::Normal},
                                         EditionCase{"ShorterThanTheSuffix", "demo", Edition::Normal},
                                         EditionCase{"CapitalLetter", "example.velto.Demo", Edition::Normal},
                                         EditionCase{"NoPoint", "example.veltodemo", Edition::Normal},
                                         EditionCase{"FurtherLetter", "example.velto.demos", Edition::Normal},
                                         EditionCase{"TrailingBlank", "example.velto.demo ",
                                                     Edition::Normal}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EditionTest, GivesTheTitleAndUserAgent) {
    EXPECT_EQ(velto_desktop::window_title(Edition::Normal), "Velto");
    EXPECT_EQ(velto_desktop::window_title(Edition::Demo), "Velto Demo");
    // Each edition puts its own title and user-agent product token together; the demo edition
    // appends "Demo" to both.
    EXPECT_EQ(velto_desktop::desktop_user_agent(Edition::Normal), "Velto-Desktop/1.0 (Sash)");
    EXPECT_EQ(velto_desktop::desktop_user_agent(Edition::Demo), "Velto-Desktop-Demo/1.0 (Sash)");
}

} // namespace
