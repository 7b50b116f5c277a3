/*
 * Finds and prepares the per-user directory that holds an application's instance socket and lock
 * file. prepare_socket_location tries the runtime directory first and otherwise a sash-<uid>
 * folder under a fallback parent. In either place, fitting_directory picks a name short enough for
 * sun_path, ensure_private_directory creates the directory or checks an existing one, and
 * location_in derives the two file paths. Nothing is created until a fitting name is found.
 */
#include "socket_location.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "sash/text.hpp"

namespace sash::single_instance {

namespace {

std::string system_error(std::string_view what, const std::string& path, int error) {
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

// Accepts one path component of ASCII letters, digits, '.', '_' and '-', up to 255 bytes. A
// leading dot is refused, which also rules out "." and "..".
bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name.size() > 255 || name.front() == '.')
        return false;
    for (char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '_' || c == '-';
        if (!plain)
            return false;
    }
    return true;
}

// A runtime directory that others can write to would let them swap the
// private directory after it was checked, so such a one is passed over.
bool usable_runtime_dir(const char* runtime_dir) {
    // A null or relative value is refused before any system call; stat follows symbolic links, so
    // the checks apply to what the path points to.
    if (!runtime_dir || runtime_dir[0] != '/')
        return false;
    struct stat info {};
    if (stat(runtime_dir, &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
           access(runtime_dir, W_OK | X_OK) == 0;
}

std::string without_trailing_slashes(std::string path) {
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

// The first of the names that keeps the socket path within sun_path.
std::optional<std::string> fitting_directory(const std::string& base, std::string_view identifier) {
    // The plain name is tried first, then the 17-character hashed one. With the 13-character
    // socket name the directory may be at most 93 characters, so under "/run/user/1000" (14) a
    // plain name of up to 78 characters fits.
    for (const std::string& name : {directory_name(identifier), hashed_directory_name(identifier)}) {
        std::string directory = base + "/" + name;
        if (directory.size() + 1 + socket_file_name.size() <= max_socket_path)
            return directory;
    }
    return std::nullopt;
}

// Both file paths are built before directory is moved into the result, so they are not built from
// an emptied string.
SocketLocation location_in(std::string directory) {
    SocketLocation location;
    location.socket_path = directory + "/" + std::string(socket_file_name);
    location.lock_path = directory + "/" + std::string(lock_file_name);
    location.directory = std::move(directory);
    return location;
}

} // namespace

std::string hashed_directory_name(std::string_view identifier) {
    // FNV-1a: stable across builds and runs, so every launch of the same
    // application finds the same name.
    const std::uint64_t hash = fnv1a(identifier);
    static constexpr char hex[] = "0123456789abcdef";
    std::string name = "h";
    // Sixteen nibbles, most significant first, after the "h": always 17 characters.
    for (int shift = 60; shift >= 0; shift -= 4)
        name.push_back(hex[(hash >> shift) & 0xf]);
    return name;
}

std::string directory_name(std::string_view identifier) {
    return is_plain_file_name(identifier) ? std::string(identifier) : hashed_directory_name(identifier);
}

Result<void> ensure_private_directory(const std::string& path) {
    // An existing entry (EEXIST) is never altered, only checked below, so a directory left at 0755
    // fails instead of being tightened.
    if (mkdir(path.c_str(), 0700) == 0) {
        // The umask may have taken bits away; owner-only is what is checked.
        if (chmod(path.c_str(), 0700) != 0)
            return make_error(system_error("cannot set the mode of", path, errno));
    } else if (errno != EEXIST) {
        return make_error(system_error("cannot create", path, errno));
    }
    struct stat info {};
    // lstat does not follow a link, so a symbolic link in the directory's place is reported rather
    // than followed.
    if (lstat(path.c_str(), &info) != 0)
        return make_error(system_error("cannot inspect", path, errno));
    if (S_ISLNK(info.st_mode))
        return make_error(path + " is a symbolic link");
    if (!S_ISDIR(info.st_mode))
        return make_error(path + " is not a directory");
    if (info.st_uid != geteuid())
        return make_error(path + " is not owned by this user");
    // The 07777 mask keeps the setuid, setgid and sticky bits, so a mode such as 01700 is refused
    // too.
    if ((info.st_mode & 07777) != 0700)
        return make_error(path + " is not private to its owner (mode 0700)");
    return {};
}

Result<SocketLocation> prepare_socket_location(std::string_view identifier, const char* runtime_dir,
                                               std::string_view fallback_parent) {
    // If no name fits under a usable runtime directory, control falls through to the fallback; a
    // failure to prepare the chosen runtime directory is returned without falling back.
    if (usable_runtime_dir(runtime_dir))
        if (auto directory = fitting_directory(without_trailing_slashes(runtime_dir), identifier)) {
            if (auto ok = ensure_private_directory(*directory); !ok)
                return std::move(ok).take_error();
            return location_in(std::move(*directory));
        }

    std::string base =
        without_trailing_slashes(std::string(fallback_parent)) + "/sash-" + std::to_string(geteuid());
    auto directory = fitting_directory(base, identifier);
    if (!directory)
        return make_error("no socket path under " + base + " fits a local socket address");
    // mkdir makes one level only, so sash-<uid> is created and checked before the directory inside
    // it; the fallback parent itself must already exist.
    if (auto ok = ensure_private_directory(base); !ok)
        return std::move(ok).take_error();
    if (auto ok = ensure_private_directory(*directory); !ok)
        return std::move(ok).take_error();
    return location_in(std::move(*directory));
}

} // namespace sash::single_instance
