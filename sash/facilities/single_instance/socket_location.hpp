#pragma once
// Where the instance socket lives: a private directory of this user, under
// the runtime directory when that is usable, else under a fallback parent.

#include <cstddef>
#include <string>
#include <string_view>

#include "sash/result.hpp"

namespace sash::single_instance {

inline constexpr std::string_view socket_file_name = "instance.sock";
inline constexpr std::string_view lock_file_name = "instance.lock";

// sun_path holds 108 bytes including the terminating NUL.
inline constexpr std::size_t max_socket_path = 107;

struct SocketLocation {
    std::string directory;
    std::string socket_path;
    std::string lock_path;
};

// The directory's name for this identifier: the identifier itself when it is
// a plain file name, else a stable hash of it.
std::string directory_name(std::string_view identifier);
std::string hashed_directory_name(std::string_view identifier);

// Creates the directory with mode 0700 when it is missing, then checks that
// it is a directory (not a symbolic link), owned by this user, mode 0700.
Result<void> ensure_private_directory(const std::string& path);

// Picks the socket's place for the identifier: <runtime_dir>/<name>/ when
// the runtime directory (may be null) is an absolute directory of this user
// that no one else can write to, else <fallback_parent>/sash-<uid>/<name>/.
// The hashed name stands in where the plain one would not fit sun_path.
// The directories on the way are created and checked.
Result<SocketLocation> prepare_socket_location(std::string_view identifier, const char* runtime_dir,
                                               std::string_view fallback_parent);

} // namespace sash::single_instance
