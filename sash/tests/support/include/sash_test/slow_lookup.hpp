#pragma once
// A name service the test controls. Linked into a test binary (the target
// sash::test_slow_lookup), it stands in front of the C library's getaddrinfo
// for the whole process, libcurl's resolver threads included: lookups of
// slow_lookup_host are held, as a name server that never answers would hold
// them, until the test lets them go; every other name is looked up as usual.

#include <chrono>
#include <cstddef>

namespace sash_test {

// A name under the reserved .test domain, so that nothing but this stand-in
// ever answers for it. Once let go, it resolves to 127.0.0.1.
inline constexpr const char* slow_lookup_host = "slow-lookup.test";

// Lookups of slow_lookup_host that have begun and not yet returned.
std::size_t held_lookups();

// Lets every held lookup return and waits until all have; false when the
// bound passed first. Lookups that begin later are held again.
bool release_held_lookups(std::chrono::milliseconds bound);

} // namespace sash_test
