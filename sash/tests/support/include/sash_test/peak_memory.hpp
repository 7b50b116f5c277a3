#pragma once
// How far this process's resident memory rose at its peak over a stretch of a
// test, from the kernel's own high-water mark.

#include <cstdint>

namespace sash_test {

// AddressSanitizer keeps freed blocks in quarantine and both it and
// ThreadSanitizer add shadow memory for what is touched, so in such a build
// the peak says nothing about the program's own allocations; a bound on it
// holds only in an ordinary build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool peak_is_the_programs_own = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool peak_is_the_programs_own = false;
#else
inline constexpr bool peak_is_the_programs_own = true;
#endif
#else
inline constexpr bool peak_is_the_programs_own = true;
#endif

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
