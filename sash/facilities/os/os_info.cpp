/*
 * Gathers the system's facts from uname and the build target and hands them to pages as a frozen,
 * read-only window property set by an injected script. The release comes from the running kernel
 * and stays empty when uname fails.
 */
#include <sys/utsname.h>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "sash/facilities/os.hpp"

namespace sash {

namespace {

// The architecture the program was built for, named the way pages expect.
std::string build_arch(const struct utsname& system) {
#if defined(__x86_64__)
    (void)system;
    return "x86_64";
#elif defined(__aarch64__)
    (void)system;
    return "aarch64";
#elif defined(__i386__)
    (void)system;
    return "x86";
#elif defined(__arm__)
    (void)system;
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    (void)system;
    return "riscv64";
#else
    // On other targets the running kernel's machine name is used; after a failed uname the
    // zero-filled struct makes it empty.
    return system.machine;
#endif
}

} // namespace

OsInfo current_os_info() {
    struct utsname system {};
    std::string release;
    // uname fills the zeroed struct only on success, so a failure leaves the release empty.
    if (uname(&system) == 0)
        release = system.release;
    return OsInfo{"linux", "linux", "unix", release, build_arch(system), "\n", ""};
}

std::vector<std::string> OsInfoFacility::page_scripts() const {
    auto info = current_os_info();
    boost::json::object facts{{"type", info.type},
                              {"platform", info.platform},
                              {"family", info.family},
                              {"version", info.version},
                              {"arch", info.arch},
                              {"eol", info.eol},
                              {"exe_extension", info.exe_extension}};
    // The facts travel as JSON, never pasted into the script as code.
    return {"Object.defineProperty(window, '__sash_os_info', { value: Object.freeze(" +
            boost::json::serialize(facts) + "), writable: false, configurable: false, enumerable: false });"};
}

} // namespace sash
