// Feeds arbitrary bytes to the hand-over decoder. Beyond not crashing, an
// accepted frame must be exactly as long as its header says and must encode
// back to the very same bytes: each hand-over has one form, and whatever the
// running instance accepts, a later launch could have sent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sash/facilities/single_instance_handover.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sash::single_instance;
    const std::span<const std::uint8_t> frame(data, size);
    auto decoded = decode_handover(frame);
    if (!decoded)
        return 0;

    auto body_size = handover_body_size(frame);
    if (!body_size || handover_header_size + *body_size != size)
        std::abort();
    auto encoded = encode_handover(*decoded);
    if (!encoded || !std::equal(encoded->begin(), encoded->end(), frame.begin(), frame.end()))
        std::abort();
    return 0;
}
