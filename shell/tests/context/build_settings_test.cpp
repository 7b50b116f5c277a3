// The checks the build's configuration makes of the release settings, run as
// CMake runs them: the module the top-level CMakeLists.txt includes, given
// the settings on the command line of a CMake script run.

#include <algorithm>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <sodium.h>

#include "sash_test/process.hpp"

namespace {

std::string base64(const std::string& bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.pop_back(); // the terminating NUL the encoder writes
    return text;
}

struct SettingCase {
    const char* name;
    std::string value;
    // Empty when the value configures; otherwise a part of the message.
    std::string reason;
};

std::ostream& operator<<(std::ostream& out, const SettingCase& c) {
    return out << c.name;
}

// Runs the check of one setting: a value that configures leaves nothing on
// standard error; any other fails with the headline and the row's reason.
void expect_checked(const std::string& setting, const SettingCase& c, const std::string& headline) {
    const auto exit = sash_test::run_to_exit(
        {VELTO_CMAKE_COMMAND, "-D" + setting + "=" + c.value, "-P", VELTO_BUILD_SETTINGS});
    if (c.reason.empty()) {
        EXPECT_EQ(exit.status, 0) << exit.stderr_text;
        EXPECT_EQ(exit.stderr_text, "");
        return;
    }
    EXPECT_NE(exit.status, 0);
    // CMake wraps a long message over indented lines; read it as one line.
    std::string message;
    for (const char c : exit.stderr_text)
        if (c != '\n' && !(c == ' ' && !message.empty() && message.back() == ' '))
            message += c;
    EXPECT_NE(message.find(headline), std::string::npos) << exit.stderr_text;
    EXPECT_NE(message.find(c.reason), std::string::npos) << exit.stderr_text;
}

class ServiceOrigin : public testing::TestWithParam<SettingCase> {};

TEST_P(ServiceOrigin, IsCheckedWhenTheBuildIsConfigured) {
    expect_checked("VELTO_SERVICE_ORIGIN", GetParam(),
                   "VELTO_SERVICE_ORIGIN \"" + GetParam().value + "\" is not an origin of the form");
}

const std::string not_bare = "it has a path, a query, a fragment or a trailing slash";
const std::string bad_port = "is not a number from 1 to 65535";
const std::string bad_host = "is not a lower-case DNS name or IPv4 address";
const std::string bad_scheme = "it does not begin with https://";

INSTANTIATE_TEST_SUITE_P(
    Table, ServiceOrigin,
    testing::Values(SettingCase{"default", "https://velto.example", ""},
                    SettingCase{"with_port", "https://velto.localhost:9", ""},
                    SettingCase{"highest_port", "https://velto.example:65535", ""},
                    SettingCase{"ipv4_host", "https://127.0.0.1:8443", ""},
                    // Start-up refuses it, but it configures.
                    SettingCase{"http", "http://velto.example", ""},
                    SettingCase{"trailing_slash", "https://velto.example/", not_bare},
                    SettingCase{"path", "https://velto.example/panel", not_bare},
                    SettingCase{"query", "https://velto.example?x=1", not_bare},
                    SettingCase{"fragment", "https://velto.example#top", not_bare},
                    SettingCase{"port_then_slash", "https://velto.example:9/", not_bare},
                    SettingCase{"no_scheme", "velto.example", bad_scheme},
                    SettingCase{"other_scheme", "ftp://velto.example", bad_scheme},
                    SettingCase{"capital_scheme", "HTTPS://velto.example", bad_scheme},
                    SettingCase{"empty", "", bad_scheme}, SettingCase{"empty_host", "https://", bad_host},
                    SettingCase{"capital_host", "https://Velto.example", bad_host},
                    SettingCase{"user_info", "https://user@velto.example", bad_host},
                    SettingCase{"empty_label", "https://velto..example", bad_host},
                    SettingCase{"blank_in_host", "https://velto .example", bad_host},
                    SettingCase{"empty_port", "https://velto.example:", bad_port},
                    SettingCase{"port_zero", "https://velto.example:0", bad_port},
                    SettingCase{"port_too_high", "https://velto.example:65536", bad_port},
                    SettingCase{"port_not_a_number", "https://velto.example:https", bad_port}),
    [](const auto& info) { return std::string(info.param.name); });

// A minisign key line: "Ed", an 8-byte key id and a 32-byte key, in base64.
const std::string key_line = base64("Ed" + std::string(8, '\x01') + std::string(32, '\x02'));
const std::string comment = "untrusted comment: minisign public key: 0101010101010101\n";

class UpdaterPubkey : public testing::TestWithParam<SettingCase> {};

TEST_P(UpdaterPubkey, IsCheckedWhenTheBuildIsConfigured) {
    expect_checked("VELTO_UPDATER_PUBKEY", GetParam(),
                   "VELTO_UPDATER_PUBKEY is not the base64 text of a two-line minisign public-key file");
}

const std::string not_base64 = "it holds characters other than";
const std::string bad_length = "its length is not a positive multiple of 4";
const std::string not_two_lines = "does not have exactly two lines";
const std::string bad_key_line = "the file's second line is not the base64 text of an Ed25519 public key";

INSTANTIATE_TEST_SUITE_P(
    Table, UpdaterPubkey,
    testing::Values(
        SettingCase{
            "default",
            "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDVBMUUwRDNDOUI3RjI0NjgKUldSb0pIK2JQQTBl"
            "V2h5bkZlcDJGVFF3K1JwN3hOQis5QUp0QklsR3RpVnRBT29MWDA0dHpTRkMK",
            ""},
        SettingCase{"two_lines", base64(comment + key_line + "\n"), ""},
        SettingCase{"no_final_line_feed", base64(comment + key_line), ""},
        SettingCase{"empty", "", bad_length}, SettingCase{"not_base64", "this is not base64!", bad_length},
        SettingCase{"foreign_characters", "cHVi*2V5", not_base64},
        SettingCase{"padding_inside", "cH==a2V5", not_base64},
        SettingCase{"key_line_alone", base64(key_line + "\n"), not_two_lines},
        SettingCase{"the_file_twice", base64(comment + key_line + "\n" + comment + key_line + "\n"),
                    not_two_lines},
        SettingCase{"three_lines", base64(comment + key_line + "\ntrusted comment: x\n"), not_two_lines},
        SettingCase{"carriage_returns", base64("untrusted comment: x\r\n" + key_line + "\r\n"),
                    "not printable ASCII"},
        SettingCase{"not_text", base64("untrusted comment: \xff\n" + key_line + "\n"), "not printable ASCII"},
        SettingCase{"other_first_line", base64("trusted comment: x\n" + key_line + "\n"),
                    "the file's first line does not begin with \"untrusted comment: \""},
        SettingCase{"short_key", base64(comment + key_line.substr(0, 52) + "\n"), bad_key_line},
        SettingCase{"other_algorithm",
                    base64(comment + base64("Xy" + std::string(8, '\x01') + std::string(32, '\x02')) + "\n"),
                    bad_key_line},
        SettingCase{"key_line_not_base64", base64(comment + "RW" + std::string(54, '!') + "\n"),
                    bad_key_line}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
