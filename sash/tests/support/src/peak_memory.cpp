#include "sash_test/peak_memory.hpp"

#include <fstream>
#include <stdexcept>
#include <string>

namespace sash_test {

namespace {

// A "Vm...:   1234 kB" line of /proc/self/status, in bytes.
std::int64_t status_field(const std::string& name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) == 0)
            return std::stoll(line.substr(name.size() + 1)) * 1024;
    }
    throw std::runtime_error("/proc/self/status has no " + name);
}

} // namespace

PeakResidentGrowth::PeakResidentGrowth() {
    // Writing 5 to clear_refs puts the peak back to the present resident
    // size, so that what came before this point does not count.
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.flush();
        if (!clear)
            throw std::runtime_error("cannot reset the peak resident size");
    }
    m_start = status_field("VmRSS");
}

std::int64_t PeakResidentGrowth::bytes() const {
    return status_field("VmHWM") - m_start;
}

} // namespace sash_test
