#pragma once
// OS information: publishes the operating system's facts to every page
// through a page script, without any page command.

#include <string>
#include <string_view>
#include <vector>

#include "sash/facility.hpp"

namespace sash {

struct OsInfo {
    std::string type;          // "linux"
    std::string platform;      // "linux"
    std::string family;        // "unix"
    std::string version;       // the kernel release
    std::string arch;          // "x86_64", "aarch64", ...
    std::string eol;           // "\n"
    std::string exe_extension; // ""
};

// The facts of the running system.
OsInfo current_os_info();

class OsInfoFacility final : public Facility {
  public:
    std::string_view name() const override { return "os"; }

    // Defines the frozen window.__sash_os_info in every page.
    std::vector<std::string> page_scripts() const override;
};

} // namespace sash
