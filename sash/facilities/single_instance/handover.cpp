/*
 * Encodes and decodes the single-instance hand-over frame: four magic bytes, a little-endian
 * 32-bit body length, then a body with an argument count, each argument and the working directory
 * as length-prefixed texts. handover_body_size checks the header alone, so a stream reader learns
 * how much to read before decode_handover checks the whole frame. Decoding refuses what the
 * encoder will not produce: NUL bytes in any text, a directory that is not UTF-8, and leftover
 * bytes.
 */
#include <algorithm>
#include <cstring>

#include "sash/facilities/single_instance_handover.hpp"
#include "sash/text.hpp"

namespace sash::single_instance {

namespace {

// A frame with any other start is refused before its length is looked at.
constexpr std::uint8_t magic[4] = {'S', 'S', 'I', '1'};

// Reads the body front to back; every read is checked against what is left,
// so no announced length is trusted before the bytes are there.
class BodyReader {
  public:
    explicit BodyReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    // Cannot wrap, since each read advances m_position only after checking the bytes are there.
    std::size_t remaining() const { return m_bytes.size() - m_position; }

    bool read_u32(std::uint32_t& value) {
        if (remaining() < 4)
            return false;
        const std::uint8_t* p = m_bytes.data() + m_position;
        // Little-endian: the bytes 01 02 00 00 read as 0x0201, which is 513.
        value = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                std::uint32_t(p[3]) << 24;
        m_position += 4;
        return true;
    }

    bool read_text(std::string& text) {
        std::uint32_t length = 0;
        // The length is checked against what is left after its own field, so a length of 10 with 6
        // bytes left fails here.
        if (!read_u32(length) || length > remaining())
            return false;
        text.assign(reinterpret_cast<const char*>(m_bytes.data() + m_position), length);
        m_position += length;
        return true;
    }

  private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_position = 0;
};

// Least significant byte first, the order read_u32 reads back; 513 becomes 01 02 00 00.
void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(std::uint8_t(value >> shift));
}

void append_text(std::vector<std::uint8_t>& out, std::string_view text) {
    append_u32(out, std::uint32_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

} // namespace

// Only the header is looked at, so a caller holding just the first bytes learns the body size;
// anything after the header is ignored.
Result<std::size_t> handover_body_size(std::span<const std::uint8_t> header) {
    if (header.size() < handover_header_size)
        return make_error("hand-over header is truncated");
    if (!std::equal(std::begin(magic), std::end(magic), header.begin()))
        return make_error("hand-over header has the wrong magic");
    std::size_t length = std::size_t(header[4]) | std::size_t(header[5]) << 8 | std::size_t(header[6]) << 16 |
                         std::size_t(header[7]) << 24;
    if (length > max_handover_body)
        return make_error("hand-over body is larger than allowed");
    return length;
}

Result<Handover> decode_handover(std::span<const std::uint8_t> frame) {
    auto body_size = handover_body_size(frame);
    if (!body_size)
        return std::move(body_size).take_error();
    // handover_body_size has made sure the frame holds at least the header, so the subtraction
    // cannot wrap; one extra byte is refused.
    if (frame.size() - handover_header_size != *body_size)
        return make_error("hand-over frame length does not match its header");

    BodyReader reader(frame.subspan(handover_header_size));
    std::uint32_t count = 0;
    if (!reader.read_u32(count))
        return make_error("hand-over has no argument count");
    // Each argument takes at least its length field, so a count the body
    // cannot hold is refused before anything is reserved for it.
    if (count > reader.remaining() / 4)
        return make_error("hand-over argument count exceeds its body");

    Handover handover;
    handover.args.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string arg;
        if (!reader.read_text(arg))
            return make_error("hand-over argument is truncated");
        if (has_nul(arg))
            return make_error("hand-over argument contains NUL");
        handover.args.push_back(std::move(arg));
    }
    // A frame that ends right after its arguments fails here.
    if (!reader.read_text(handover.cwd))
        return make_error("hand-over working directory is truncated");
    // Arguments need only be NUL-free, while the directory must also be UTF-8, as encode_handover
    // requires, so whatever decodes passes its checks too.
    if (has_nul(handover.cwd) || !is_valid_utf8(handover.cwd))
        return make_error("hand-over working directory is not valid UTF-8");
    // Refusing trailing bytes leaves each hand-over with a single encoding.
    if (reader.remaining() != 0)
        return make_error("hand-over has bytes after its working directory");
    return handover;
}

Result<std::vector<std::uint8_t>> encode_handover(const Handover& handover) {
    // Counts the count field, the directory's length field and its bytes; each argument adds four
    // plus its size, so args {"a"} with cwd "/x" give 4+4+2+5 = 15.
    std::size_t body = 4 + 4 + handover.cwd.size();
    for (const auto& arg : handover.args) {
        if (has_nul(arg))
            return make_error("argument contains NUL");
        body += 4 + arg.size();
    }
    if (has_nul(handover.cwd) || !is_valid_utf8(handover.cwd))
        return make_error("working directory is not valid UTF-8");
    // Checked before anything is written, since decode_handover refuses a body above this bound.
    if (body > max_handover_body)
        return make_error("hand-over is larger than allowed");

    std::vector<std::uint8_t> frame;
    frame.reserve(handover_header_size + body);
    frame.insert(frame.end(), std::begin(magic), std::end(magic));
    // The body length goes ahead of the count, where handover_body_size reads it.
    append_u32(frame, std::uint32_t(body));
    append_u32(frame, std::uint32_t(handover.args.size()));
    for (const auto& arg : handover.args)
        append_text(frame, arg);
    append_text(frame, handover.cwd);
    return frame;
}

} // namespace sash::single_instance
