// The hand-over frame: what a later launch writes and the running instance
// accepts. Malformed frames must be refused without reading past their end.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sash/facilities/single_instance_handover.hpp"

namespace {

using sash::single_instance::decode_handover;
using sash::single_instance::encode_handover;
using sash::single_instance::Handover;
using sash::single_instance::max_handover_body;
using Bytes = std::vector<std::uint8_t>;

// Little-endian: 0x01020304 is written as 04 03 02 01.
void put_u32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(std::uint8_t(value >> shift));
}

// A four-byte length prefix and then the bytes, with no terminator.
void put_text(Bytes& out, std::string_view text) {
    put_u32(out, std::uint32_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// A frame built by hand from a body, so that the layout is checked from
// outside rather than by the encoder itself.
Bytes frame_of(const Bytes& body) {
    // Four magic bytes, then the body length in four bytes, then the body.
    Bytes frame = {'S', 'S', 'I', '1'};
    put_u32(frame, std::uint32_t(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// Layout: argument count, each argument as length and bytes, then the working directory the same
// way. {"ab"} with cwd "/" gives 4 + 4 + 2 + 4 + 1 = 15 bytes.
Bytes body_of(const std::vector<std::string>& args, std::string_view cwd) {
    Bytes body;
    put_u32(body, std::uint32_t(args.size()));
    for (const auto& arg : args)
        put_text(body, arg);
    put_text(body, cwd);
    return body;
}

struct WellFormedCase {
    const char* name;
    std::vector<std::string> args;
    std::string cwd;
};

class SingleInstanceHandoverWellFormed : public ::testing::TestWithParam<WellFormedCase> {};

// Decoding the hand-built frame and encoding the same values are both compared with one frame, so
// decoder, encoder and layout must agree byte for byte.
TEST_P(SingleInstanceHandoverWellFormed, DecodesTheLayoutAndRoundTrips) {
    const auto& row = GetParam();
    Bytes frame = frame_of(body_of(row.args, row.cwd));

    auto decoded = decode_handover(frame);
    // The decoder's reason is printed when it refuses a frame this test expects it to accept.
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->args, row.args);
    EXPECT_EQ(decoded->cwd, row.cwd);

    // Re-encoding must give exactly the hand-built bytes, not just something that decodes to the
    // same values.
    auto encoded = encode_handover(Handover{row.args, row.cwd});
    ASSERT_TRUE(encoded) << encoded.error();
    EXPECT_EQ(*encoded, frame);
}

// Includes an empty argument list, an empty working directory and argument bytes that are not
// UTF-8, which the decoder accepts in arguments.
INSTANTIATE_TEST_SUITE_P(
    Frames, SingleInstanceHandoverWellFormed,
    ::testing::Values(
        WellFormedCase{"program_and_options", {"/usr/bin/velto-desktop", "--open", "a b"}, "/home/u"},
        WellFormedCase{"no_arguments_at_all", {}, "/"},
        WellFormedCase{"empty_arguments_and_empty_cwd", {"prog", "", ""}, ""},
        WellFormedCase{"persian_cwd", {"prog"}, "/home/u/\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85"},
        WellFormedCase{"argument_bytes_that_are_not_utf8", {"prog", "\xff\xfe"}, "/tmp"}),
    [](const auto& info) { return std::string(info.param.name); });

struct MalformedCase {
    const char* name;
    Bytes frame;
};

class SingleInstanceHandoverMalformed : public ::testing::TestWithParam<MalformedCase> {};

// Every case below must be refused; what the decoder reports is not checked.
TEST_P(SingleInstanceHandoverMalformed, IsRefused) {
    auto decoded = decode_handover(GetParam().frame);
    EXPECT_FALSE(decoded);
}

// Takes the bytes by value, so the shared good frame is left unchanged.
Bytes with_byte(Bytes bytes, std::size_t index, std::uint8_t value) {
    bytes[index] = value;
    return bytes;
}

// drop must not exceed the size, or the unsigned subtraction wraps.
Bytes truncated(Bytes bytes, std::size_t drop) {
    bytes.resize(bytes.size() - drop);
    return bytes;
}

// A header only: the case that announces too long a body must be refused from the header alone.
Bytes header_announcing(std::uint32_t length) {
    Bytes frame = {'S', 'S', 'I', '1'};
    put_u32(frame, length);
    return frame;
}

// Writes each number as four little-endian bytes, then the raw tail, so counts and lengths can
// disagree with the bytes that follow.
Bytes raw_body(std::initializer_list<std::uint32_t> numbers, std::string_view tail = {}) {
    Bytes body;
    for (auto n : numbers)
        put_u32(body, n);
    body.insert(body.end(), tail.begin(), tail.end());
    return body;
}

// Body of 4 + (4 + 4) + (4 + 6) + (4 + 7) = 33 bytes, so the frame is 41 bytes.
const Bytes good = frame_of(body_of({"prog", "--flag"}, "/home/u"));

// header_cut_short keeps 6 bytes, the magic and half of the length. wrong_magic changes the fourth
// magic byte. In the hand-made bodies, working_directory_missing ends right after its one
// argument. bytes_after_the_working_directory announces a one-byte directory followed by two
// bytes. The last five cases show that NUL is refused in arguments and the directory, and that the
// directory must also be valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Frames, SingleInstanceHandoverMalformed,
    ::testing::Values(
        MalformedCase{"empty", {}}, MalformedCase{"header_cut_short", Bytes(good.begin(), good.begin() + 6)},
        MalformedCase{"wrong_magic", with_byte(good, 3, '2')},
        MalformedCase{"length_over_the_bound", header_announcing(std::uint32_t(max_handover_body) + 1)},
        MalformedCase{"body_shorter_than_announced", truncated(good, 1)},
        MalformedCase{"body_longer_than_announced",
                      [] {
                          // One byte past the announced length: the body must match the length
                          // exactly, not merely contain a valid hand-over.
                          Bytes b = good;
                          b.push_back(0);
                          return b;
                      }()},
        MalformedCase{"no_argument_count", frame_of({})},
        MalformedCase{"count_larger_than_the_body_holds", frame_of(raw_body({0xffffffffu, 0}))},
        MalformedCase{"argument_length_past_the_end", frame_of(raw_body({1, 100}, "abc"))},
        MalformedCase{"working_directory_missing", frame_of(raw_body({1, 1}, "a"))},
        MalformedCase{"bytes_after_the_working_directory", frame_of(raw_body({0, 1}, "/x"))},
        MalformedCase{"argument_with_nul", frame_of(body_of({std::string("a\0b", 3)}, "/"))},
        MalformedCase{"working_directory_not_utf8", frame_of(body_of({"prog"}, "/tmp/\xff"))},
        MalformedCase{"working_directory_overlong_utf8", frame_of(body_of({"prog"}, "/\xc0\xaf"))},
        MalformedCase{"working_directory_surrogate", frame_of(body_of({"prog"}, "/\xed\xa0\x80"))},
        MalformedCase{"working_directory_with_nul", frame_of(body_of({"prog"}, std::string("/a\0", 3)))}),
    [](const auto& info) { return std::string(info.param.name); });

// The encoder refuses the same inputs the decoder would.
TEST(SingleInstanceHandoverEncode, RefusesWhatTheRunningInstanceWouldRefuse) {
    EXPECT_FALSE(encode_handover(Handover{{std::string("a\0b", 3)}, "/"}));
    EXPECT_FALSE(encode_handover(Handover{{"prog"}, "/tmp/\xff"}));
    // A single argument of max_handover_body bytes makes a body of 4 + 4 + max + 4 + 1 = max + 13
    // bytes, over the bound.
    EXPECT_FALSE(encode_handover(Handover{{std::string(max_handover_body, 'a')}, "/"}));
}

} // namespace
