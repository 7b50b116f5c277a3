// Where the instance socket goes: a private directory that no other user can
// reach or replace, under a path that fits a local socket address.

#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sash_test/temp_dir.hpp"
#include "socket_location.hpp"

namespace {

using sash::single_instance::hashed_directory_name;
using sash::single_instance::max_socket_path;
using sash::single_instance::prepare_socket_location;
using sash_test::TempDir;

// The owner given to entries in the root-only rows, so that they belong to a user other than the
// test's.
constexpr uid_t nobody = 65534;

// The per-user directory expected under the fallback base, <root>/fb/sash-<euid>. For example,
// euid 1000 gives <root>/fb/sash-1000.
std::string fallback_base(const TempDir& root) {
    return (root / "fb" / ("sash-" + std::to_string(geteuid()))).string();
}

// mkdir's mode is reduced by the umask, so chmod then sets the exact bits. For example, 0777 under
// umask 022 would otherwise come out as 0755.
void make_dir(const std::string& path, mode_t mode) {
    ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// One layout. arrange builds entries under the root and yields the runtime directory argument.
// expected yields the socket directory, or nullopt when the location must be refused.
struct LocationCase {
    const char* name;
    std::string identifier;
    // Prepares the root and returns the runtime directory to pass, if any.
    std::function<std::optional<std::string>(const TempDir& root)> arrange;
    // The directory expected for the socket; nothing when the location must
    // be refused.
    std::function<std::optional<std::string>(const TempDir& root)> expected;
    // Set by rows that chown to another user. Those rows are skipped unless the test runs as root.
    bool needs_root = false;
};

class SingleInstanceLocation : public ::testing::TestWithParam<LocationCase> {};

TEST_P(SingleInstanceLocation, PicksAPrivateDirectory) {
    const auto& row = GetParam();
    if (row.needs_root && geteuid() != 0)
        GTEST_SKIP() << "needs root to give a directory to another user";
    TempDir root("si");
    // The fallback base is world-writable with the sticky bit, 01777. Its per-user subdirectory
    // therefore has to be made and checked by the code under test.
    ASSERT_EQ(mkdir((root / "fb").c_str(), 01777), 0);
    auto runtime = row.arrange(root);
    // A runtime directory that arrange leaves out is passed as a null pointer.
    auto location =
        prepare_socket_location(row.identifier, runtime ? runtime->c_str() : nullptr, (root / "fb").string());
    auto expected = row.expected(root);

    // In refusal rows the result must be an error. If it is not, the message shows the path that
    // was picked.
    if (!expected) {
        EXPECT_FALSE(location) << location->socket_path;
        return;
    }
    ASSERT_TRUE(location) << location.error();
    EXPECT_EQ(location->directory, *expected);
    EXPECT_EQ(location->socket_path, *expected + "/instance.sock");
    EXPECT_LE(location->socket_path.size(), max_socket_path);
    struct stat info {};
    ASSERT_EQ(lstat(location->directory.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // lstat does not follow links, so this checks the entry itself. It must be a real directory,
    // mode exactly 0700, owned by the effective user.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());
}

std::optional<std::string> private_runtime(const TempDir& root) {
    make_dir((root / "run").string(), 0700);
    return (root / "run").string();
}

// A runtime directory whose path leaves only `room` bytes for the rest.
std::optional<std::string> deep_runtime(const TempDir& root, std::size_t room) {
    // Appends components of at most 40 'd's until the length plus room reaches max_socket_path.
    // With a max of 100, a 20-character root and room 20, one 40-character component gives 61,
    // then a 19-character one gives 81, and the loop stops with fewer than 20 bytes left.
    std::string path = root.path().string();
    while (path.size() + room < max_socket_path) {
        path += "/" + std::string(std::min<std::size_t>(40, max_socket_path - room - path.size()), 'd');
        mkdir(path.c_str(), 0700);
    }
    return path;
}

// long_id has 98 characters, 90 'a's plus ".example". Its row expects the hashed_directory_name
// form instead of the identifier itself.
const std::string id = "com.example.app";
const std::string long_id = std::string(90, 'a') + ".example";

INSTANTIATE_TEST_SUITE_P(
    Layouts, SingleInstanceLocation,
    ::testing::Values(
        LocationCase{"runtime_dir_used", id, private_runtime,
                     [](auto& r) { return (r / "run" / id).string(); }},
        LocationCase{"runtime_dir_with_trailing_slash", id,
                     [](auto& r) { return private_runtime(r).value() + "/"; },
                     [](auto& r) { return (r / "run" / id).string(); }},
        LocationCase{"runtime_dir_unset", id, [](auto&) { return std::nullopt; },
                     [](auto& r) { return fallback_base(r) + "/" + id; }},
        LocationCase{"runtime_dir_relative", id, [](auto&) { return std::string("run"); },
                     [](auto& r) { return fallback_base(r) + "/" + id; }},
        LocationCase{"runtime_dir_missing", id, [](auto& r) { return (r / "nowhere").string(); },
                     [](auto& r) { return fallback_base(r) + "/" + id; }},
        LocationCase{"runtime_dir_writable_by_others", id,
                     [](auto& r) {
                         // A directory that everyone can write to is passed over for the fallback
                         // base rather than refused.
                         make_dir((r / "open").string(), 0777);
                         return (r / "open").string();
                     },
                     [](auto& r) { return fallback_base(r) + "/" + id; }},
        LocationCase{"identifier_too_long_for_the_address", long_id, private_runtime,
                     [](auto& r) { return (r / "run" / hashed_directory_name(long_id)).string(); }},
        LocationCase{"identifier_that_is_not_a_file_name", "../../etc", private_runtime,
                     [](auto& r) { return (r / "run" / hashed_directory_name("../../etc")).string(); }},
        LocationCase{"runtime_dir_too_deep_for_any_name", id, [](auto& r) { return deep_runtime(r, 20); },
                     [](auto& r) { return fallback_base(r) + "/" + id; }},
        LocationCase{"existing_directory_readable_by_others", id,
                     [](auto& r) {
                         auto run = private_runtime(r);
                         // An existing socket directory that others can read is refused outright.
                         // It is neither repaired nor swapped for the fallback.
                         make_dir(*run + "/" + id, 0755);
                         return run;
                     },
                     [](auto&) { return std::nullopt; }},
        LocationCase{"existing_symlink_to_a_private_directory", id,
                     [](auto& r) {
                         auto run = private_runtime(r);
                         make_dir((r / "elsewhere").string(), 0700);
                         // Even a link pointing to a private directory is refused, since the entry
                         // under the runtime directory is not itself a directory.
                         symlink((r / "elsewhere").string().c_str(), (*run + "/" + id).c_str());
                         return run;
                     },
                     [](auto&) { return std::nullopt; }},
        LocationCase{"existing_regular_file", id,
                     [](auto& r) {
                         auto run = private_runtime(r);
                         // A regular file standing where the socket directory belongs is refused.
                         close(open((*run + "/" + id).c_str(), O_CREAT | O_WRONLY, 0600));
                         return run;
                     },
                     [](auto&) { return std::nullopt; }},
        LocationCase{"existing_directory_of_another_user", id,
                     [](auto& r) {
                         auto run = private_runtime(r);
                         make_dir(*run + "/" + id, 0700);
                         // A correct-mode directory owned by someone else is refused. chown here
                         // needs root.
                         chown((*run + "/" + id).c_str(), nobody, nobody);
                         return run;
                     },
                     [](auto&) { return std::nullopt; }, true},
        LocationCase{"fallback_base_of_another_user", id,
                     [](auto& r) {
                         // With no runtime directory and the per-user fallback held by another
                         // user, no location remains, so the call must fail.
                         make_dir(fallback_base(r), 0700);
                         chown(fallback_base(r).c_str(), nobody, nobody);
                         return std::nullopt;
                     },
                     [](auto&) { return std::nullopt; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// With umask 0 a plain mkdir could leave directories open to everyone. Both the per-user base and
// the socket directory must still be exactly 0700.
TEST(SingleInstanceLocationMode, CreatesOwnerOnlyDirectoriesWhateverTheUmask) {
    TempDir root("si");
    // umask is process-wide, so it is restored right after the single call.
    mode_t previous = umask(0);
    auto location = prepare_socket_location(id, nullptr, root.path().string());
    umask(previous);
    ASSERT_TRUE(location) << location.error();
    for (const std::string& dir :
         {(root / ("sash-" + std::to_string(geteuid()))).string(), location->directory}) {
        struct stat info {};
        ASSERT_EQ(lstat(dir.c_str(), &info), 0) << dir;
        EXPECT_EQ(info.st_mode & 07777, 0700u) << dir;
    }
}

} // namespace
