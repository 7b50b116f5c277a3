#pragma once
// How far this process's resident memory rose at its peak over a stretch of a
// test, from the kernel's own high-water mark.

#include <cstdint>

namespace sash_test {

class PeakResidentGrowth {
  public:
    // Resets the kernel's high-water mark to the present resident size and
    // notes that size; throws std::runtime_error when /proc cannot tell.
    PeakResidentGrowth();

    // The peak since construction less the resident size at construction.
    std::int64_t bytes() const;

  private:
    std::int64_t m_start = 0;
};

} // namespace sash_test
