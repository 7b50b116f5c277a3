#pragma once
// The hand-over frame a later launch writes to the running instance: pure
// encoding and decoding, with no state and no system calls.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sash/result.hpp"

namespace sash::single_instance {

// What a later launch hands over: its arguments as the kernel gave them
// (byte strings without NUL, the program name first) and its working
// directory as UTF-8, empty when it was unavailable or not valid UTF-8.
struct Handover {
    std::vector<std::string> args;
    std::string cwd;
};

// A frame is a header (four magic bytes, then the body's length as a 32-bit
// little-endian number) and a body: the argument count, each argument's
// length and bytes, then the working directory's length and bytes, every
// number 32-bit little-endian. Nothing may follow the working directory.
inline constexpr std::size_t handover_header_size = 8;

// Linux caps a whole argument list at 6 MiB; the bound leaves room for the
// four bytes of framing per argument, so any list short of millions of empty
// arguments fits. A launch whose list does not fit runs on by itself.
inline constexpr std::size_t max_handover_body = 8u << 20;

// The body length a frame header announces, or why the header is refused
// (too short, wrong magic, a length over the bound).
Result<std::size_t> handover_body_size(std::span<const std::uint8_t> header);

// Decodes one whole frame, header included. Pure: no state, no allocation
// beyond the result, any input.
Result<Handover> decode_handover(std::span<const std::uint8_t> frame);

// Fails for an argument with a NUL, a working directory that is not valid
// UTF-8 or has a NUL, and a body over the bound.
Result<std::vector<std::uint8_t>> encode_handover(const Handover& handover);

} // namespace sash::single_instance
